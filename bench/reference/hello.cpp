// The start-up reference: a C++ hello world, linked as the commands are (libstdc++).
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
