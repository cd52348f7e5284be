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
const ANVIL = join(top, 'node_modules/@foundry-rs/anvil-linux-amd64/bin/anvil');
const ENTRY_POINT_ARTIFACT = join(top, 'node_modules/@account-abstraction/contracts/artifacts/EntryPoint.json');

/// Resolves when nothing listens on 127.0.0.1:port; fails with "port {port} is in use" otherwise.
function ensurePortFree(port) {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', () => reject(new Error(`port ${port} is in use`)));
    probe.listen(port, '127.0.0.1', () => probe.close(resolve));
  });
}

/// Starts anvil on 127.0.0.1:port with its state in stateDir/chain.json; resolves once it answers.
/// A chain already on that port would answer in its place, so a taken port fails first.
export async function startAnvil(port, stateDir) {
  await ensurePortFree(port);
  const child = spawn(
    ANVIL,
    ['--host', '127.0.0.1', '--port', String(port), '--chain-id', String(CHAIN_ID),
     '--state', join(stateDir, 'chain.json'), '--state-interval', '5', '--silent'],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  const url = `http://127.0.0.1:${port}`;
  const exited = new Promise((_, reject) =>
    child.once('exit', (code) => reject(new Error(`anvil exited early (status ${code})`))));
  await Promise.race([waitForRpc(url), exited]);
  exited.catch(() => {});
  return { child, url };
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
      return saved;
    }
  }
  const contracts = JSON.parse(readFileSync(contractsJson, 'utf8'));
  const [funder, relayer] = await rpc(url, 'eth_accounts');

  // EntryPoint v0.6 creates its SenderCreator in the constructor and keeps it as an immutable,
  // so the copied code still calls the SenderCreator of this first deployment, which stays live.
  const entryPointBytecode = JSON.parse(readFileSync(ENTRY_POINT_ARTIFACT, 'utf8')).bytecode;
  const deployedEntryPoint = await deploy(url, funder, entryPointBytecode);
  await copyCode(url, deployedEntryPoint, ENTRY_POINT);

  // The token's minter is an immutable, so its code alone makes it work at the USDG address.
  const token = await deploy(url, funder, contracts.DevToken.bytecode + encodeAddress(funder));
  await copyCode(url, token, USDG);

  const factory = await deploy(url, funder, contracts.ThresholdAccountFactory.bytecode + encodeAddress(ENTRY_POINT));
  const saved = { entryPoint: ENTRY_POINT, usdg: USDG, factory, funder, relayer };
  writeFileSync(setupFile, JSON.stringify(saved, null, 2) + '\n');
  return saved;
}

async function copyCode(url, from, to) {
  const code = await rpc(url, 'eth_getCode', [from, 'latest']);
  await rpc(url, 'anvil_setCode', [to, code]);
}
