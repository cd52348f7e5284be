// Display formats and input rules of the views.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ethPriceText,
  formatRelativeTime,
  formatTotalUsd,
  groupedAddress,
  groupedUsd,
  hasExplorerHash,
  shortenAddress,
  tokenValueUsd,
  transferValueUsd,
  unseenText,
} from "../../views/src/format";
import { sixDigits, trimmed } from "../../views/src/fields";

test("formatRelativeTime steps from seconds to days", () => {
  const now = 1_700_000_000_000;
  const cases: [number, string][] = [
    [-5_000, "Just now"], // in the future
    [59_000, "Just now"],
    [59_999, "Just now"],
    [60_000, "1 min ago"],
    [3_599_000, "59 min ago"],
    [3_600_000, "1 hour ago"],
    [7_200_000, "2 hours ago"],
    [(23 * 60 + 59) * 60_000, "23 hours ago"],
    [86_400_000, "1 day ago"],
    [2 * 86_400_000, "2 days ago"],
    [400 * 86_400_000, "400 days ago"],
  ];
  for (const [ago, text] of cases) {
    assert.equal(formatRelativeTime(now - ago, now), text, `${ago} ms`);
  }
});

test("shortenAddress keeps short texts and cuts long ones to 6 + ... + 4", () => {
  const cases: [string | undefined, string][] = [
    [undefined, ""],
    ["", ""],
    ["0x1234567", "0x1234567"],
    ["0x12345678", "0x1234...5678"],
    ["0x8Ba1f109551bD432803012645Ac136ddd64DBA72", "0x8Ba1...BA72"],
  ];
  for (const [a, text] of cases) assert.equal(shortenAddress(a), text);
});

test("grouped texts round the shortest decimal half away from zero", () => {
  const cases: [number, string][] = [
    [0, "0.00"],
    [1.005, "1.01"], // stored just below 1.005; toFixed would give 1.00
    [0.004, "0.00"],
    [999.995, "1,000.00"],
    [1234567.891, "1,234,567.89"],
    [1e21, "1,000,000,000,000,000,000,000.00"],
    [1e-7, "0.00"],
    [-2.5, "-2.50"],
    [-0.001, "0.00"],
    [NaN, "0.00"],
  ];
  for (const [x, text] of cases) assert.equal(groupedUsd(x), text, String(x));
});

test("money texts follow their formats", () => {
  const cases: [string, string][] = [
    [formatTotalUsd(1000), "$1,000.00"],
    [tokenValueUsd("USDG", "1234.50", 3000), "$1,234.50 USD"], // grouped as the total is
    [tokenValueUsd("USDG", "999.995", null), "$1,000.00 USD"],
    [tokenValueUsd("ETH", "1.0050", 1), "$1.01 USD"], // rounded as the total is
    [tokenValueUsd("ETH", "2.0000", null), "$0.00 USD"],
    [transferValueUsd("ETH", "1", 0), "approx. $2,469.86 USD"],
    [transferValueUsd("ETH", "2", null), "approx. $4,939.72 USD"],
    [transferValueUsd("USDG", "1500", 3000), "approx. $1,500.00 USD"],
    [ethPriceText(3120.5), "ETH $3,120.50"],
    [ethPriceText(0), "ETH $2,469.86"],
    [ethPriceText(null), "ETH $2,469.86"],
    [ethPriceText(-1), "ETH $2,469.86"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test("only a present, non-zero hash links to the explorer", () => {
  assert.equal(hasExplorerHash(undefined), false);
  assert.equal(hasExplorerHash(""), false);
  assert.equal(hasExplorerHash(`0x${"0".repeat(64)}`), false);
  assert.equal(hasExplorerHash(`0x${"0".repeat(63)}1`), true);
  // Only what the native side opens: "0x" and exactly 64 hex digits.
  assert.equal(hasExplorerHash(`0x${"a".repeat(63)}`), false);
  assert.equal(hasExplorerHash(`0x${"a".repeat(65)}`), false);
  assert.equal(hasExplorerHash(`0X${"a".repeat(64)}`), false);
  assert.equal(hasExplorerHash(`0x${"g".repeat(64)}`), false);
  assert.equal(hasExplorerHash(`tx-${"a".repeat(63)}`), false);
});

test("an address reads in groups of four", () => {
  assert.equal(
    groupedAddress("0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168"),
    "0x5fc5 360D 0400 a0Fd 4f2a f552 ADD0 42D7 16F1 d168",
  );
  assert.equal(groupedAddress(""), "");
});

test("field rules: trimming and six digits", () => {
  const cases: [(s: string) => string, string, string][] = [
    [trimmed, " 0xabc ", "0xabc"],
    [trimmed, "0x a", "0x a"], // a blank inside stays
    [sixDigits, "123 456", "12345"], // the 6-character limit comes first
    [sixDigits, "abc", ""],
    [sixDigits, "12a3", "123"],
    [sixDigits, "1234567", "123456"],
  ];
  for (const [rule, input, out] of cases) assert.equal(rule(input), out, JSON.stringify(input));
});

test("unseenText speaks of a pending transfer only, once the minutes are known", () => {
  const cases: [string, number | null | undefined, string | null][] = [
    ["pending", 12, "not seen by the network for 12 minutes"],
    ["pending", 1, "not seen by the network for 1 minute"],
    ["pending", undefined, null],
    ["pending", null, null],
    ["confirmed", 12, null], // included after all: the minutes no longer matter
    ["failed", 30, null],
  ];
  for (const [status, minutes, expected] of cases)
    assert.equal(unseenText(status, minutes), expected, `${status} ${minutes}`);
});
