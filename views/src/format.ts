// Display formatting that belongs to the views: pure functions of their inputs.
import type { Asset } from "./protocol";

/// First 6 characters, "...", last 4; texts under 10 characters come back unchanged.
export function shortenAddress(a: string | null | undefined): string {
  if (!a) return "";
  if (a.length < 10) return a;
  return `${a.slice(0, 6)}...${a.slice(-4)}`;
}

/// "Just now", "{m} min ago", "{h} hour(s) ago", "{d} day(s) ago" for a time in ms since the epoch.
export function formatRelativeTime(t: number, now: number = Date.now()): string {
  const s = Math.floor((now - t) / 1000);
  if (s < 60) return "Just now";
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} hour${h > 1 ? "s" : ""} ago`;
  const d = Math.floor(h / 24);
  return `${d} day${d > 1 ? "s" : ""} ago`;
}

// The plain decimal digits of x's shortest round-trip form ("1e-7" becomes "0.0000001").
function plainDecimal(x: number): string {
  const [mantissa, exp = "0"] = String(Math.abs(x)).split("e");
  const [int, frac = ""] = mantissa.split(".");
  const e = Number(exp);
  const digits = int + frac;
  const point = int.length + e;
  if (point <= 0) return `0.${"0".repeat(-point)}${digits}`;
  if (point >= digits.length) return digits + "0".repeat(point - digits.length);
  return `${digits.slice(0, point)}.${digits.slice(point)}`;
}

/// en-US text with a comma every three integer digits and exactly 2 fraction digits, rounding
/// the shortest decimal form half away from zero (1.005 gives "1.01").
export function groupedUsd(x: number): string {
  if (!Number.isFinite(x)) x = 0;
  const [int, frac = ""] = plainDecimal(x).split(".");
  let cents = BigInt(int + (frac + "00").slice(0, 2));
  if ((frac[2] ?? "0") >= "5") cents += 1n;
  const text = cents.toString().padStart(3, "0");
  const whole = text.slice(0, -2).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  const sign = x < 0 && cents !== 0n ? "-" : "";
  return `${sign}${whole}.${text.slice(-2)}`;
}

// A price that is missing or not a number counts as 0.
function priceOrZero(price: number | null): number {
  return price !== null && Number.isFinite(price) ? price : 0;
}

/// "$" + the portfolio total with en-US grouping.
export function formatTotalUsd(total: number): string {
  return `$${groupedUsd(total)}`;
}

/// "$" + value grouped and rounded as the total is + " USD"; USDG counts 1:1. One rule for every
/// dollar text, so "$1,000.00" never stands beside "$1000.00".
export function tokenValueUsd(asset: Asset, balance: string, price: number | null): string {
  const amount = Number(balance) || 0;
  const value = asset === "USDG" ? amount : amount * priceOrZero(price);
  return `$${groupedUsd(value)} USD`;
}

/// The ETH price shown and reckoned with when none is known (the controller reckons a fee with
/// the same stand-in, state/policy.hpp).
const standInEthPriceUsd = 2469.86;

/// USDG's decimals (wallet/constants.hpp); ETH has 18.
export const usdgDecimals = 6;

/// "approx. $" + grouped value + " USD"; a missing or zero ETH price is replaced by the stand-in.
export function transferValueUsd(asset: Asset, amount: string, price: number | null): string {
  const n = Number(amount) || 0;
  const p = priceOrZero(price) || standInEthPriceUsd;
  return `approx. $${groupedUsd(asset === "USDG" ? n : n * p)} USD`;
}

/// "ETH $" + grouped price; the stand-in when the price is not greater than 0.
export function ethPriceText(price: number | null): string {
  const p = priceOrZero(price);
  return `ETH $${groupedUsd(p > 0 ? p : standInEthPriceUsd)}`;
}

/// The status text with its first letter upper-cased ("confirmed" gives "Confirmed").
export function capitalize(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

const zeroHash = `0x${"0".repeat(64)}`;

/// True when a transaction row links to the explorer: a hash the native side opens ("0x" and 64
/// hex digits) that is not the all-zero hash.
export function hasExplorerHash(hash: string | undefined): hash is string {
  return !!hash && /^0x[0-9a-fA-F]{64}$/.test(hash) && hash.toLowerCase() !== zeroHash;
}

/// An address in groups of four after "0x", for reading it whole ("0x5fc5 360D ...").
export function groupedAddress(a: string): string {
  if (!a.startsWith("0x")) return a;
  return `0x${a.slice(2).replace(/(.{4})(?=.)/g, "$1 ")}`;
}

/// "not seen by the network for {n} minutes" for a pending transfer the chain has not included
/// for that long (its record's `notSeenMinutes`); null otherwise.
export function unseenText(status: string, minutes: number | null | undefined): string | null {
  if (status !== "pending" || minutes === null || minutes === undefined) return null;
  return `not seen by the network for ${minutes} minute${minutes === 1 ? "" : "s"}`;
}

/// What stands for an amount while amounts are hidden.
export const hiddenAmount = "\u2022\u2022\u2022\u2022";

/// `text`, or hiddenAmount while `hide` is set.
export function shownAmount(text: string, hide: boolean): string {
  return hide ? hiddenAmount : text;
}
