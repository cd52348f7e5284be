#pragma once
// A saved wallet's history of many transfers, written before the program starts, as the program
// itself stores them (one row per record in local_store.db).
#include <cstddef>
#include <filesystem>

/// Stores `count` records as the history of the wallet saved in `dataDirectory`'s local store,
/// newest first: sends and receives of ETH and USDG, mostly confirmed, a few pending and failed.
/// Replaces any history it held. Throws when the store has no wallet address or fails.
void seedHistory(const std::filesystem::path& dataDirectory, std::size_t count);
