/*
 * Prepares the heap first, then returns the exit status of the application's Main.
 */
#include "app/heap.h"
#include "app/root.h"

int main(int argc, char** argv) {
  stratoweft::app::PrepareHeap();
  return stratoweft::app::Main(argc, argv);
}
