// Lends the program's TLS block and thread notices to a DLL image mapped from memory.
//
// Thread-local storage and thread notifications for DLL images that the
// program maps from memory itself (pe_image_win.h).
//
// Code compiled for implicit TLS (MSVC's __declspec(thread), which its C++
// runtime uses for thread-safe statics) finds the running thread's block
// through the TLS array that the thread environment block points to
// (gs:[0x58] on x64), at the index that its module's TLS directory names.
// The system loader gives every thread a block for each module with a TLS
// directory, copied from that module's template when the thread starts; an
// image mapped from memory is no module of the system's and gets none.
//
// So the program lends such an image its own block. The program's code
// uses no implicit TLS (GCC compiles thread_local to emulated TLS over
// TlsAlloc), and its template holds only the C runtime's start marker and
// the room this file reserves. Lending writes the image's initial values
// into the program's template, so that every thread started afterwards
// gets them from the system, and into the calling thread's block, and
// gives the image the program's TLS index.
//
// Threads that existed before the loan, other than the calling one, keep
// blocks without the image's values: map images before starting threads
// that run their code.
//
// Windows only.
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/error.h"

namespace mirovela {

// How many bytes of TLS (template and zero fill) an image may borrow.
size_t lendableTlsSize();

// Lends the program's TLS block to one image at a time: copies the
// image's template (templateSize bytes at imageTemplate, then zeroes up to
// blockSize) into the program's template and the calling thread's block,
// and returns the program's TLS index.
Expected<DWORD> lendProgramTls(const void* imageTemplate, size_t templateSize, size_t blockSize);
// Ends the loan: the program's template gets its own bytes back.
void returnProgramTls();

// Calls notify(context, DLL_THREAD_ATTACH or DLL_THREAD_DETACH) on each
// thread that starts or ends in the process from now on, until
// stopThreadNotifications(context). It runs where the system runs TLS
// callbacks: on that thread, under the loader lock.
void startThreadNotifications(void* context, void (*notify)(void* context, DWORD reason));
void stopThreadNotifications(void* context);

}  // namespace mirovela
