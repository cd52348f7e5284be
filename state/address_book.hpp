#pragma once
// The address book: named recipients kept in the local store, one list for every wallet of this
// device, with the rules for names and the lookups the Send form and the history use.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varkesto::state {

/// "varkesto_address_book": the stored list as a JSON array of {"address","name"}.
inline constexpr std::string_view kAddressBookKey = "varkesto_address_book";

/// The longest name kept, in characters.
inline constexpr std::size_t kContactNameLength = 40;

/// One named recipient; `address` as the user gave it.
struct AddressBookEntry {
  std::string address;
  std::string name;

  bool operator==(const AddressBookEntry&) const = default;
};
using AddressBook = std::vector<AddressBookEntry>;

/// The name field's rule: at most kContactNameLength characters (whole UTF-8 characters). White
/// space stays, so a space typed between two words is not lost before the next one.
std::string contactNameField(std::string_view raw);
/// A name as kept: white space removed at both ends, then contactNameField.
std::string contactNameText(std::string_view raw);

/// The list as compact JSON.
std::string addressBookText(const AddressBook& book);
/// The list stored as `text`: entries that are not objects with a text "address" that passes
/// isAddress and a non-empty text "name" are left out; text that is not an array gives the
/// empty list. Never throws.
AddressBook parseAddressBook(std::string_view text);

/// The entry for `address`, compared without regard to case.
const AddressBookEntry* findContact(const AddressBook& book, std::string_view address);
/// The book with `entry` added, or replacing the entry of the same address (case-insensitive).
AddressBook withContact(AddressBook book, AddressBookEntry entry);
/// The book without the entry of `address`.
AddressBook withoutContact(AddressBook book, std::string_view address);

/// True when both texts name the same address (same hex digits, case aside).
bool sameAddress(std::string_view a, std::string_view b);

}  // namespace varkesto::state
