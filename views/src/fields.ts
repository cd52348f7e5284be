// Input rules of the text fields, the same pure rules the controller applies, so that its echo
// changes nothing.

export type FieldRule = (text: string) => string;

/// Leading and trailing white space removed.
export const trimmed: FieldRule = (text) => text.trim();

/// At most 6 characters, then every character that is not a decimal digit removed (so pasting
/// "123 456" leaves "12345").
export const sixDigits: FieldRule = (text) => text.slice(0, 6).replace(/[^0-9]/g, "");

/// At most 40 characters (a name in the address book); white space at the ends is removed only
/// when it is saved, so a space typed between two words stays.
export const nameField: FieldRule = (text) => Array.from(text).slice(0, 40).join("");
