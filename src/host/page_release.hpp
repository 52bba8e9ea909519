#pragma once

namespace tarnly::host {

// How long the main window stays hidden before its web view is ended to give the memory
// back (both shells): the compiled-in time, or the tests' own from
// TARNLY_TEST_RELEASE_PAGE_AFTER_MS; 0 keeps the page loaded.
int release_page_after_ms();

}  // namespace tarnly::host
