"""Tests by layer. A package so that every Python test imports the shared desktop harness
(tests.support.desktop) the ordinary way, run from the repository root:
python3 -m unittest tests.shell.test_lifecycle."""
