#include "recovery/recovery.hpp"

// A process of its own, without GTK or WebKit: it waits for the app to end and then
// undoes what the app's journal still lists.
int main(int argc, char** argv) { return tarnly::recovery::guardian_main(argc, argv); }
