// The local chain: anvil with chain id 4663, its state in the state directory, and the contracts
// the wallet relies on placed at the addresses the wallet knows.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { rpc, sendAndWait, waitForRpc } from './rpc.mjs';

const top = join(dirname(fileURLToPath(import.meta.url)), '../..');
export const CHAIN_ID = 4663;
export const ENTRY_POINT = '0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789';
export const USDG = '0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168';
export const SENDER_CREATOR = '0x7fc98430eAEdbb6070B35B39D798725049088348';
// anvil's deterministic deployer (CREATE2 with the salt in front of the init code).
const CREATE2_DEPLOYER = '0x4e59b44847b379578588920ca78fbf26c0b4956c';
const CANONICAL_SALT = '0x' + '0'.repeat(64);
// Dev accounts by index: 0 deploys, mints and funds; 3-9 are the account tests' own; these four
// send the bundlers' transactions and nothing else uses them.
const ACCOUNT_COUNT = 14;
export const BUNDLER_ACCOUNTS = { executor: 10, utility: 11, manualExecutor: 12, manualUtility: 13 };
const ANVIL = join(top, 'node_modules/@foundry-rs/anvil-linux-amd64/bin/anvil');
const ENTRY_POINT_ARTIFACT = join(top, 'node_modules/@account-abstraction/contracts/artifacts/EntryPoint.json');

/// Resolves when nothing listens on 127.0.0.1:port; fails with "port {port} is in use" otherwise.
export function ensurePortFree(port) {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', () => reject(new Error(`port ${port} is in use`)));
    probe.listen(port, '127.0.0.1', () => probe.close(resolve));
  });
}

/// Starts anvil on 127.0.0.1:port with its state in stateDir/chain.json; resolves once it answers
/// with { child, url, accounts, keys }: the dev accounts' addresses and private keys by index
/// (anvil's well-known test keys). A chain already on that port would answer in its place, so a taken port fails first.
export async function startAnvil(port, stateDir) {
  await ensurePortFree(port);
  const accountsFile = join(stateDir, 'chain-accounts.json');
  const child = spawn(
    ANVIL,
    ['--host', '127.0.0.1', '--port', String(port), '--chain-id', String(CHAIN_ID),
     '--accounts', String(ACCOUNT_COUNT), '--config-out', accountsFile,
     '--state', join(stateDir, 'chain.json'), '--state-interval', '5', '--silent'],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  const url = `http://127.0.0.1:${port}`;
  const exited = new Promise((_, reject) =>
    child.once('exit', (code) => reject(new Error(`anvil exited early (status ${code})`))));
  await Promise.race([waitForRpc(url), exited]);
  exited.catch(() => {});
  const { available_accounts: accounts, private_keys: keys } = JSON.parse(readFileSync(accountsFile, 'utf8'));
  return { child, url, accounts, keys };
}

async function deploy(url, from, bytecode) {
  const receipt = await sendAndWait(url, { from, data: bytecode, gas: '0x1c9c380' });
  return receipt.contractAddress;
}

function encodeAddress(a) {
  return a.toLowerCase().replace(/^0x/, '').padStart(64, '0');
}

async function hasCode(url, address) {
  return (await rpc(url, 'eth_getCode', [address, 'latest'])) !== '0x';
}

/// Places the EntryPoint, the USDG dev token and the account factory on the chain unless the
/// loaded state has them already. Returns the addresses the wallet service needs.
export async function setUpContracts(url, stateDir, contractsJson) {
  const setupFile = join(stateDir, 'chain-setup.json');
  if (existsSync(setupFile)) {
    const saved = JSON.parse(readFileSync(setupFile, 'utf8'));
    if ((await hasCode(url, ENTRY_POINT)) && (await hasCode(url, USDG)) && (await hasCode(url, saved.factory))) {
      // A chain from before the canonical SenderCreator gets it (and its EntryPoint) placed.
      if (!(await hasCode(url, SENDER_CREATOR))) await placeEntryPoint(url, saved.funder);
      return saved;
    }
  }
  const contracts = JSON.parse(readFileSync(contractsJson, 'utf8'));
  const [funder] = await rpc(url, 'eth_accounts');
  await placeEntryPoint(url, funder);

  // The token's minter is an immutable, so its code alone makes it work at the USDG address.
  const token = await deploy(url, funder, contracts.DevToken.bytecode + encodeAddress(funder));
  await copyCode(url, token, USDG);

  const factory = await deploy(url, funder, contracts.ThresholdAccountFactory.bytecode + encodeAddress(ENTRY_POINT));
  const saved = { entryPoint: ENTRY_POINT, usdg: USDG, factory, funder };
  writeFileSync(setupFile, JSON.stringify(saved, null, 2) + '\n');
  return saved;
}

/// EntryPoint v0.6 and its SenderCreator at their canonical addresses. The canonical deployment
/// (the deterministic deployer, salt 0) gives both when the artifact's init code is the one
/// deployed there. Otherwise both codes are placed: the EntryPoint keeps its SenderCreator's
/// address as an immutable, so the placed code has that address changed to the canonical one.
async function placeEntryPoint(url, funder) {
  const initCode = JSON.parse(readFileSync(ENTRY_POINT_ARTIFACT, 'utf8')).bytecode;
  const predicted = await create2Address(url, CREATE2_DEPLOYER, CANONICAL_SALT, initCode);
  if (!(await hasCode(url, ENTRY_POINT)) && (await hasCode(url, CREATE2_DEPLOYER)) &&
      predicted.toLowerCase() === ENTRY_POINT.toLowerCase()) {
    await sendAndWait(url, { from: funder, to: CREATE2_DEPLOYER, data: CANONICAL_SALT + initCode.slice(2), gas: '0x1c9c380' });
    if ((await hasCode(url, ENTRY_POINT)) && (await hasCode(url, SENDER_CREATOR))) return;
  }
  const deployed = await deploy(url, funder, initCode);
  const senderCreator = await createAddress(url, deployed, 1);
  const code = await rpc(url, 'eth_getCode', [deployed, 'latest']);
  const patched = code.toLowerCase().replaceAll(senderCreator.slice(2).toLowerCase(), SENDER_CREATOR.slice(2).toLowerCase());
  await rpc(url, 'anvil_setCode', [ENTRY_POINT, patched]);
  await copyCode(url, senderCreator, SENDER_CREATOR);
}

// keccak256 by the chain itself (web3_sha3), so the stack needs no hashing package.
const keccak = async (url, hex) => rpc(url, 'web3_sha3', [hex]);

async function create2Address(url, deployer, salt, initCode) {
  const digest = await keccak(url, '0xff' + deployer.slice(2) + salt.slice(2) + (await keccak(url, initCode)).slice(2));
  return '0x' + digest.slice(26);
}

/// The address a CREATE from `from` at `nonce` (1 to 0x7f) gives: keccak(rlp([from, nonce])).
async function createAddress(url, from, nonce) {
  const digest = await keccak(url, '0xd694' + from.slice(2) + nonce.toString(16).padStart(2, '0'));
  return '0x' + digest.slice(26);
}

/// Gives each of `addresses` 1000 test ETH when it holds less than 100 (a chain from before has
/// not funded the later dev accounts).
export async function topUp(url, addresses) {
  for (const address of addresses) {
    if (BigInt(await rpc(url, 'eth_getBalance', [address, 'latest'])) < 100n * 10n ** 18n) {
      await rpc(url, 'anvil_setBalance', [address, '0x' + (1000n * 10n ** 18n).toString(16)]);
    }
  }
}

async function copyCode(url, from, to) {
  const code = await rpc(url, 'eth_getCode', [from, 'latest']);
  await rpc(url, 'anvil_setCode', [to, code]);
}
