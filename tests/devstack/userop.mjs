// EntryPoint v0.6 calls for the tests, ABI-encoded by hand (no packages).
import { rpc } from '../../devstack/lib/rpc.mjs';

const word = (hex) => hex.replace(/^0x/, '').toLowerCase().padStart(64, '0');
const uint = (n) => word(BigInt(n).toString(16));
function bytes(hex) {
  const body = hex.replace(/^0x/, '');
  return uint(body.length / 2) + body.padEnd(Math.ceil(body.length / 64) * 64, '0');
}

/// The user operation as one ABI tuple (its four byte fields are dynamic).
function encodeOp(op) {
  const fields = ['sender', 'nonce', 'initCode', 'callData', 'callGasLimit', 'verificationGasLimit',
    'preVerificationGas', 'maxFeePerGas', 'maxPriorityFeePerGas', 'paymasterAndData', 'signature'];
  const dynamic = new Set(['initCode', 'callData', 'paymasterAndData', 'signature']);
  let head = '';
  let tail = '';
  for (const f of fields) {
    if (dynamic.has(f)) {
      head += uint(fields.length * 32 + tail.length / 2);
      tail += bytes(op[f]);
    } else head += f === 'sender' ? word(op[f]) : uint(op[f]);
  }
  return head + tail;
}

export const encodeCall = (selector, ...words) => '0x' + selector + words.join('');
export const encodeAddress = word;
export const encodeUint = uint;
export const encodeBytes = bytes;

/// handleOps([op], beneficiary) call data.
export const handleOpsData = (op, beneficiary) =>
  encodeCall('1fad948c', uint(0x40), word(beneficiary), uint(1), uint(0x20), encodeOp(op));

export async function getUserOpHash(url, entryPoint, op) {
  return rpc(url, 'eth_call', [{ to: entryPoint, data: encodeCall('a6193531', uint(0x20), encodeOp(op)) }, 'latest']);
}

export async function getNonce(url, entryPoint, sender) {
  return BigInt(await rpc(url, 'eth_call', [{ to: entryPoint, data: encodeCall('35567e1a', word(sender), uint(0)) }, 'latest']));
}

/// The EntryPoint's FailedOp reason in revert data, or null when the data is something else.
export function failedOpReason(data) {
  if (typeof data !== 'string' || !data.startsWith('0x220266b6')) return null;
  const body = data.slice(10);
  const offset = Number(BigInt('0x' + body.slice(64, 128))) * 2;
  const length = Number(BigInt('0x' + body.slice(offset, offset + 64)));
  return Buffer.from(body.slice(offset + 64, offset + 64 + length * 2), 'hex').toString('utf8');
}

/// An operation with the wallet's default gas values.
export function userOp(sender, nonce, callData, initCode = '0x') {
  return { sender, nonce, initCode, callData, callGasLimit: 100000n, verificationGasLimit: initCode === '0x' ? 150000n : 1500000n,
    preVerificationGas: 50000n, maxFeePerGas: 1000000000n, maxPriorityFeePerGas: 100000000n, paymasterAndData: '0x', signature: '0x' };
}
