// The loader's messages. The section names give their order in image_strings,
// behind the console's own two strings.
#include "loader/messages.h"

#include "console/image_string.h"

namespace brevlon::messages {

// The leading zero matters once section names are sorted as text: "2" would come after "10", while
// "02" comes before it.
IMAGE_STRING("02") const char banner[] = "\n\nBrevlon kernel loader for AR7XXX/AR9XXX\n";
IMAGE_STRING("03") const char notice[] = "Copyright (C) 2026 Brevlon kernel loader developers\n";
IMAGE_STRING("04") const char bad_properties[] = "Incorrect LZMA stream properties!\n";
IMAGE_STRING("05") const char halted[] = "\nSystem halted!\n";
IMAGE_STRING("06") const char decompressing[] = "Decompressing kernel... ";
IMAGE_STRING("07") const char starting[] = "Starting kernel at %08x...\n\n";
IMAGE_STRING("08") const char done[] = "done!\n";
// No line feed here, so that a reason such as data_error can follow on the same line.
IMAGE_STRING("09") const char failed[] = "failed, ";
IMAGE_STRING("10") const char data_error[] = "data error!\n";
IMAGE_STRING("11") const char bad_size[] = "Incorrect kernel size in LZMA stream!\n";

// sizeof also counts the terminating zero: 51 + 1 + 1 = 53.
static_assert(sizeof(notice) == 51 + 1 + 1, "the notice is 51 characters and a line feed");

}  // namespace brevlon::messages
