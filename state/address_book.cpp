/*
 * Turns the contact list into JSON text and back, and does its lookups and edits on plain vectors.
 * The functions that change a book take it by value and return the result, so a caller's list
 * stays as it was until the caller assigns the new one. Lookup, replacement and removal share one
 * case-blind comparison, and parsing uses the same lookup, so a parsed book holds an address once.
 * Reading and writing the store is left to the caller.
 */
#include "state/address_book.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "state/display_format.hpp"
#include "wallet/address.hpp"

namespace varkesto::state {

using Json = nlohmann::ordered_json;

std::string contactNameText(std::string_view raw) {
  return contactNameField(trimText(raw));
}

std::string contactNameField(std::string_view raw) {
  std::string text(raw);
  std::size_t chars = 0, at = 0;
  while (at < text.size() && chars < kContactNameLength) {
    // Steps over a lead byte; the loop below takes the rest of its character, so the cut never
    // splits one. 41 two-byte letters (82 bytes) stop at byte 80.
    ++at;
    // Continuation bytes belong to the character before them.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  text.resize(at);
  return text;
}

bool sameAddress(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string addressBookText(const AddressBook& book) {
  Json list = Json::array();
  for (const auto& e : book) list.push_back({{"address", e.address}, {"name", e.name}});
  // By default dump throws on invalid UTF-8; with replace such bytes become U+FFFD.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

AddressBook parseAddressBook(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which fails the array test below.
  Json list = Json::parse(text, nullptr, false);
  AddressBook book;
  if (!list.is_array()) return book;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    auto address = entry.find("address");
    auto name = entry.find("name");
    if (address == entry.end() || !address->is_string() || name == entry.end() ||
        !name->is_string())
      continue;
    auto a = address->get<std::string>();
    auto n = contactNameText(name->get<std::string>());
    // Of two entries with the same address the first is kept.
    if (!wallet::isAddress(a) || n.empty() || findContact(book, a)) continue;
    book.push_back({std::move(a), std::move(n)});
  }
  return book;
}

const AddressBookEntry* findContact(const AddressBook& book, std::string_view address) {
  auto it = std::find_if(book.begin(), book.end(), [&](const AddressBookEntry& e) {
    return sameAddress(e.address, address);
  });
  // Points into `book`, so it holds only until that vector is changed or destroyed.
  return it == book.end() ? nullptr : &*it;
}

AddressBook withContact(AddressBook book, AddressBookEntry entry) {
  for (auto& e : book)
    if (sameAddress(e.address, entry.address)) {
      e = std::move(entry);
      return book;
    }
  book.push_back(std::move(entry));
  return book;
}

AddressBook withoutContact(AddressBook book, std::string_view address) {
  std::erase_if(book, [&](const AddressBookEntry& e) { return sameAddress(e.address, address); });
  return book;
}

}  // namespace varkesto::state
