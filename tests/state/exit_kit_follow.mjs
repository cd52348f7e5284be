// Follows an exit kit's worked example with nothing but a JSON-RPC endpoint: reads the kit's JSON
// part, rebuilds the call data, the operation hash and the two EIP-191 signatures (Shard A then
// Shard C) from the kit's rules, and sends handleOps from Shard A's address as a signed EIP-1559
// transaction. None of the wallet's code takes part. Node's crypto has neither Keccak-256 nor
// raw-digest secp256k1 signing, so both are written out below on BigInt (random nonce, low s,
// recovery id from R's y parity); randomBytes comes from Node's crypto.
//
// usage: EXIT_KIT_SHARD_A=0x.. EXIT_KIT_SHARD_C=0x.. node exit_kit_follow.mjs KIT_FILE RPC_URL
// prints {"txHash":..,"userOpHash":..} and exits 0, or prints the reason and exits 1.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';

const MARKER = '-----BEGIN EXIT KIT JSON-----';

// Keccak-256 (the original padding, 0x01).
const MASK = (1n << 64n) - 1n;
const RC = [
  0x1n, 0x8082n, 0x800000000000808an, 0x8000000080008000n, 0x808bn, 0x80000001n,
  0x8000000080008081n, 0x8000000000008009n, 0x8an, 0x88n, 0x80008009n, 0x8000000an,
  0x8000808bn, 0x800000000000008bn, 0x8000000000008089n, 0x8000000000008003n,
  0x8000000000008002n, 0x8000000000000080n, 0x800an, 0x800000008000000an,
  0x8000000080008081n, 0x8000000000008080n, 0x80000001n, 0x8000000080008008n,
];
const ROTC = [1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44];
const PILN = [10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1];
const rotl = (x, n) => ((x << BigInt(n)) | (x >> BigInt(64 - n))) & MASK;

function keccakF(st) {
  const bc = new Array(5);
  for (let round = 0; round < 24; round++) {
    for (let i = 0; i < 5; i++) bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
    for (let i = 0; i < 5; i++) {
      const t = bc[(i + 4) % 5] ^ rotl(bc[(i + 1) % 5], 1);
      for (let j = 0; j < 25; j += 5) st[j + i] ^= t;
    }
    let t = st[1];
    for (let i = 0; i < 24; i++) {
      const j = PILN[i];
      const next = st[j];
      st[j] = rotl(t, ROTC[i]);
      t = next;
    }
    for (let j = 0; j < 25; j += 5) {
      for (let i = 0; i < 5; i++) bc[i] = st[j + i];
      for (let i = 0; i < 5; i++) st[j + i] ^= (~bc[(i + 1) % 5] & MASK) & bc[(i + 2) % 5];
    }
    st[0] ^= RC[round];
  }
}

function keccak256(bytes) {
  const rate = 136;
  const padded = new Uint8Array(Math.ceil((bytes.length + 1) / rate) * rate);
  padded.set(bytes);
  padded[bytes.length] ^= 0x01;
  padded[padded.length - 1] ^= 0x80;
  const st = new Array(25).fill(0n);
  for (let off = 0; off < padded.length; off += rate) {
    for (let i = 0; i < rate / 8; i++) {
      let lane = 0n;
      for (let b = 7; b >= 0; b--) lane = (lane << 8n) | BigInt(padded[off + i * 8 + b]);
      st[i] ^= lane;
    }
    keccakF(st);
  }
  const out = new Uint8Array(32);
  for (let i = 0; i < 4; i++) for (let b = 0; b < 8; b++) out[i * 8 + b] = Number((st[i] >> BigInt(8 * b)) & 0xffn);
  return out;
}

// Bytes and hex.
const hexToBytes = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ''), 'hex'));
const toHex = (b) => '0x' + Buffer.from(b).toString('hex');
const concat = (...parts) => Uint8Array.from(Buffer.concat(parts.map((p) => Buffer.from(p))));
const bigToBytes = (n, size) => {
  let h = n.toString(16);
  if (h.length % 2) h = '0' + h;
  if (n === 0n) h = '';
  const b = hexToBytes(h);
  return size ? concat(new Uint8Array(size - b.length), b) : b;
};
const bytesToBig = (b) => (b.length ? BigInt(toHex(b)) : 0n);

// secp256k1.
const P = 2n ** 256n - 2n ** 32n - 977n;
const N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;
const G = [
  0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798n,
  0x483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8n,
];
const mod = (a, m) => ((a % m) + m) % m;
function inv(a, m) {
  let [r0, r1, s0, s1] = [mod(a, m), m, 1n, 0n];
  while (r1 !== 0n) {
    const q = r0 / r1;
    [r0, r1] = [r1, r0 - q * r1];
    [s0, s1] = [s1, s0 - q * s1];
  }
  return mod(s0, m);
}
function add(a, b) {
  if (!a) return b;
  if (!b) return a;
  if (a[0] === b[0] && mod(a[1] + b[1], P) === 0n) return null;
  const l = a[0] === b[0] ? mod(3n * a[0] * a[0] * inv(2n * a[1], P), P) : mod((b[1] - a[1]) * inv(b[0] - a[0], P), P);
  const x = mod(l * l - a[0] - b[0], P);
  return [x, mod(l * (a[0] - x) - a[1], P)];
}
function mul(k, point = G) {
  let result = null;
  for (let bit = 255n; bit >= 0n; bit--) {
    result = add(result, result);
    if ((k >> bit) & 1n) result = add(result, point);
  }
  return result;
}
function addressOf(key) {
  const [x, y] = mul(key);
  return toHex(keccak256(concat(bigToBytes(x, 32), bigToBytes(y, 32))).slice(12));
}
// r, s (low half) and the recovery id of a signature of the 32-byte digest.
function sign(digest, key) {
  const z = bytesToBig(digest);
  for (;;) {
    const k = mod(bytesToBig(randomBytes(32)), N);
    if (k === 0n) continue;
    const R = mul(k);
    const r = mod(R[0], N);
    let s = mod(inv(k, N) * (z + r * key), N);
    if (r === 0n || s === 0n) continue;
    let recid = Number(R[1] & 1n);
    if (s > N / 2n) {
      s = N - s;
      recid ^= 1;
    }
    return { r, s, recid };
  }
}
// EIP-191 of the 32 bytes: keccak256("\x19Ethereum Signed Message:\n32" || hash), r||s||v.
function personalSign(hash, key) {
  const digest = keccak256(concat(Buffer.from('\x19Ethereum Signed Message:\n32'), hash));
  const { r, s, recid } = sign(digest, key);
  return concat(bigToBytes(r, 32), bigToBytes(s, 32), [27 + recid]);
}

// ABI words.
const word = (n) => bigToBytes(BigInt(n), 32);
const addressWord = (a) => concat(new Uint8Array(12), hexToBytes(a));
const selector = (sig) => keccak256(Buffer.from(sig)).slice(0, 4);
const padded = (b) => concat(word(b.length), b, new Uint8Array((32 - (b.length % 32)) % 32));
// A tuple of 32-byte static words and dynamic tails (each given as {tail}).
function tuple(items) {
  const heads = [];
  const tails = [];
  let offset = 32 * items.length;
  for (const item of items) {
    if (item.tail) {
      heads.push(word(offset));
      tails.push(item.tail);
      offset += item.tail.length;
    } else heads.push(item);
  }
  return concat(...heads, ...tails);
}

// RLP.
function rlp(item) {
  const length = (len, offset) => (len < 56 ? [offset + len] : (() => { const l = bigToBytes(BigInt(len)); return [offset + 55 + l.length, ...l]; })());
  if (Array.isArray(item)) {
    const body = concat(...item.map(rlp));
    return concat(length(body.length, 0xc0), body);
  }
  if (item.length === 1 && item[0] < 0x80) return item;
  return concat(length(item.length, 0x80), item);
}

let nextId = 1;
async function rpc(url, method, params) {
  const answer = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params }),
  });
  const json = await answer.json();
  if (json.error) throw new Error(`${method}: ${JSON.stringify(json.error)}`);
  return json.result;
}

function fail(why) {
  console.log(why);
  process.exit(1);
}

async function main() {
  const [kitFile, url] = process.argv.slice(2);
  const text = readFileSync(kitFile, 'utf8');
  const at = text.indexOf('\n' + MARKER + '\n');
  if (at < 0) fail('no JSON part in the kit');
  const kit = JSON.parse(text.slice(at + MARKER.length + 2));
  const keyA = BigInt(process.env.EXIT_KIT_SHARD_A);
  const keyC = BigInt(process.env.EXIT_KIT_SHARD_C);
  const device = addressOf(keyA);
  if (device.toLowerCase() !== kit.shards.A.toLowerCase()) fail('Shard A is not the kit\'s');
  if (addressOf(keyC).toLowerCase() !== kit.shards.C.toLowerCase()) fail('Shard C is not the kit\'s');
  const ex = kit.example;
  const op = ex.userOp;

  // The account's call data, from the layout: execute(USDG, 0, transfer(recipient, amount)).
  const transfer = concat(selector(kit.functions.transfer.signature), addressWord(ex.recipient), word(ex.amount));
  const callData = toHex(concat(selector(kit.functions.execute.signature),
    tuple([addressWord(kit.usdg.address), word(0), { tail: padded(transfer) }])));
  if (callData !== op.callData.toLowerCase()) fail(`call data ${callData} is not the kit's ${op.callData}`);

  // The nonce from the EntryPoint, key 0.
  const nonceCall = concat(hexToBytes(kit.nonce.selector), addressWord(kit.wallet), word(BigInt(kit.nonce.key)));
  const nonce = BigInt(await rpc(url, 'eth_call', [{ to: kit.entryPoint, data: toHex(nonceCall) }, 'latest']));
  if (nonce !== BigInt(op.nonce)) fail(`the nonce is ${nonce} now, the example's ${op.nonce}`);

  // The operation hash, as the kit states it.
  const h = (hex) => keccak256(hexToBytes(hex));
  const packed = concat(addressWord(op.sender), word(nonce), h(op.initCode), h(op.callData),
    word(op.callGasLimit), word(op.verificationGasLimit), word(op.preVerificationGas),
    word(op.maxFeePerGas), word(op.maxPriorityFeePerGas), h(op.paymasterAndData));
  const userOpHash = keccak256(concat(keccak256(packed), addressWord(kit.entryPoint), word(kit.chainId)));
  if (toHex(userOpHash) !== ex.userOpHash.toLowerCase()) fail(`hash ${toHex(userOpHash)} is not the kit's ${ex.userOpHash}`);
  const signature = concat(personalSign(userOpHash, keyA), personalSign(userOpHash, keyC));

  // handleOps([op], device) from the device key.
  const opTuple = tuple([addressWord(op.sender), word(nonce), { tail: padded(hexToBytes(op.initCode)) },
    { tail: padded(hexToBytes(op.callData)) }, word(op.callGasLimit), word(op.verificationGasLimit),
    word(op.preVerificationGas), word(op.maxFeePerGas), word(op.maxPriorityFeePerGas),
    { tail: padded(hexToBytes(op.paymasterAndData)) }, { tail: padded(signature) }]);
  const opsArray = concat(word(1), word(32), opTuple);
  const data = toHex(concat(selector(kit.functions.handleOps.signature), tuple([{ tail: opsArray }, addressWord(device)])));
  const gas = BigInt(await rpc(url, 'eth_estimateGas', [{ from: device, to: kit.entryPoint, data }]));
  const txNonce = BigInt(await rpc(url, 'eth_getTransactionCount', [device, 'pending']));
  const fields = [BigInt(kit.chainId), txNonce, BigInt(op.maxPriorityFeePerGas), BigInt(op.maxFeePerGas),
    gas + gas / 4n].map((n) => bigToBytes(n));
  fields.push(hexToBytes(kit.entryPoint), new Uint8Array(0), hexToBytes(data), []);
  const { r, s, recid } = sign(keccak256(concat([2], rlp(fields))), keyA);
  const raw = concat([2], rlp([...fields, bigToBytes(BigInt(recid)), bigToBytes(r), bigToBytes(s)]));
  const txHash = await rpc(url, 'eth_sendRawTransaction', [toHex(raw)]);
  console.log(JSON.stringify({ txHash, userOpHash: toHex(userOpHash) }));
}

main().catch((e) => fail(String(e)));
