#pragma once

namespace stratoweft::app {

// Asks the kernel for transparent huge pages behind the main heap, before the configuration is
// read into it. Reading a large configuration touches a hundred megabytes or more of fresh memory,
// and where page faults are dear (virtual machines) taking it 4 KiB at a time costs more than the
// reading itself. Does nothing where the C library or the kernel offers no such thing, and under
// a sanitizer, whose allocator does not use the heap.
void PrepareHeap();

// Ends what PrepareHeap began once the start-up work is done: the heap grows and gives memory
// back in small steps again, as a long run that holds much output wants. What was given huge
// pages keeps them.
void SettleHeap();

}  // namespace stratoweft::app
