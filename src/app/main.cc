#include "app/root.h"

int main(int argc, char** argv) { return stratoweft::app::Main(argc, argv); }
