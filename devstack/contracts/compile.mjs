#!/usr/bin/env node
// Compiles the dev stack's contracts with solc-js into one JSON file:
//   node compile.mjs OUT.json  ->  {"ThresholdAccount":{"abi","bytecode","deployedBytecode","methodIdentifiers"},...}
// Any compiler error (warnings included) fails the build.
import { readFileSync, writeFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const solc = createRequire(import.meta.url)(join(here, '../../node_modules/solc'));
const out = process.argv[2];
if (!out) {
  console.error('usage: compile.mjs OUT.json');
  process.exit(2);
}

const sources = {};
for (const file of readdirSync(here).filter((f) => f.endsWith('.sol')).sort()) {
  sources[file] = { content: readFileSync(join(here, file), 'utf8') };
}
const input = {
  language: 'Solidity',
  sources,
  settings: {
    optimizer: { enabled: true, runs: 200 },
    evmVersion: 'paris',
    outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object', 'evm.deployedBytecode.object', 'evm.methodIdentifiers'] } },
  },
};
const output = JSON.parse(solc.compile(JSON.stringify(input)));
const problems = (output.errors ?? []).filter((e) => e.severity !== 'info');
for (const e of problems) console.error(e.formattedMessage);
if (problems.length) process.exit(1);

const result = {};
for (const file of Object.keys(output.contracts)) {
  for (const [name, c] of Object.entries(output.contracts[file])) {
    if (!c.evm.bytecode.object) continue; // interfaces and structs only
    result[name] = {
      abi: c.abi,
      bytecode: '0x' + c.evm.bytecode.object,
      deployedBytecode: '0x' + c.evm.deployedBytecode.object,
      methodIdentifiers: c.evm.methodIdentifiers,
    };
  }
}
writeFileSync(out, JSON.stringify(result));
