// What every fuzzer shares: the filter, loaded once before the first input
// so that its coverage counts from the start.
#pragma once

class FilterLibrary;

const FilterLibrary& FuzzedFilter();
