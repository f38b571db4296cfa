// Stands in for the client in the updater's tests: says which build it is, waits for a line on
// its input while the test swaps its file, and says it again from the same running image.
#include <iostream>
#include <string>

int main() {
    std::cout << "version " << FAKE_CLIENT_VERSION << std::endl;
    std::string line;
    std::getline(std::cin, line);
    std::cout << "still version " << FAKE_CLIENT_VERSION << std::endl;
    return 0;
}
