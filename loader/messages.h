// The loader's messages, constant strings of image_strings.
#ifndef BREVLON_LOADER_MESSAGES_H
#define BREVLON_LOADER_MESSAGES_H

namespace brevlon::messages {

extern const char banner[];
extern const char notice[];
extern const char bad_properties[];
extern const char halted[];
extern const char decompressing[];
extern const char starting[];
extern const char done[];
extern const char failed[];
extern const char data_error[];
extern const char bad_size[];

}  // namespace brevlon::messages

#endif
