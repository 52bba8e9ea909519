#include "run.hpp"

int main() { tarnly::run(); }
