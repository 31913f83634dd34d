#include "indexer/metadata/tests/fixtures.cpp"
