#include <iostream>

int main() {
  std::cerr << "corvamote: the desktop window shell is not part of this build yet, so there is "
               "nothing to start.\n";
  return 1;
}
