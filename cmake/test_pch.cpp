// The program that holds the test programs' precompiled GoogleTest header
// (cmake/VornTests.cmake); it is built for the header and never run.
int main() {
  return 0;
}
