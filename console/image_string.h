// Places a constant string in the image's strings region. The linker sorts the
// .image_strings.* sections by name, so the suffix fixes the order; each string
// starts on a 4-byte boundary. Host builds keep the strings where they like.
#ifndef BREVLON_CONSOLE_IMAGE_STRING_H
#define BREVLON_CONSOLE_IMAGE_STRING_H

#if defined(BREVLON_CONSOLE_HOST)
#define IMAGE_STRING(suffix) [[gnu::aligned(4)]]
#else
#define IMAGE_STRING(suffix) [[gnu::section(".image_strings." suffix), gnu::aligned(4), gnu::used]]
#endif

#endif
