// The system's one way to print.
#ifndef BREVLON_CONSOLE_CONSOLE_H
#define BREVLON_CONSOLE_CONSOLE_H

// Prints format (the directive language of lp_Print) with the 32-bit argument
// words that its directives consume. Returns once the message has reached the UART.
extern "C" void console_printf(const char* format, ...);

#endif
