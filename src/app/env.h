#pragma once

#include <cstdint>

// Process-wide defaults taken from the environment at start-up.
namespace stratoweft::app::env {

// The default of every concurrency flag: STRATOWEFT_CONCURRENCY when it holds a base-10 64-bit
// integer, else 1. No range is enforced here; the flows reject values outside 1..8.
extern std::int64_t Concurrency;

// The default for one value of the variable (nullptr when unset).
std::int64_t ConcurrencyFrom(const char* value);

// Reads STRATOWEFT_CONCURRENCY into Concurrency.
void Load();

}  // namespace stratoweft::app::env
