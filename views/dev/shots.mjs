// Renders every view-model fixture to PNGs at 900x650 and 600x650 with headless chromium, or
// with --check runs the keyboard and typing checks of check.ts and prints their result.
// usage: node views/dev/shots.mjs [OUT_DIR] [FIXTURE...] | node views/dev/shots.mjs --check
//   OUT_DIR defaults to /tmp/varkesto-shots; the page images come from build/dev/page_out
//   (build the varkesto_page target first).
import { build } from "esbuild";
import { execFile } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const top = join(dirname(fileURLToPath(import.meta.url)), "../..");
const check = process.argv[2] === "--check";
const [out = "/tmp/varkesto-shots", ...only] = check ? [] : process.argv.slice(2);
const site = mkdtempSync(join(tmpdir(), "varkesto-preview-"));
mkdirSync(out, { recursive: true });

const common = { bundle: true, format: "esm", logLevel: "warning", jsx: "automatic" };
const entry = (name) => [join(top, "views/dev", name)];
const preact = { jsxImportSource: "preact" };
const page = entry(check ? "check.ts" : "preview.ts");
await build({ ...common, ...preact, entryPoints: page, outdir: site });
await build({ ...common, entryPoints: entry("fixtures.ts"), outfile: join(site, "fixtures.mjs") });
const { fixtureNames } = await import(join(site, "fixtures.mjs"));
const html = readFileSync(join(top, "page/index.html"), "utf8");
writeFileSync(
  join(site, "index.html"),
  html
    .replace("/assets/{{SCRIPT}}", check ? "/check.js" : "/preview.js")
    .replace("/assets/{{STYLE}}", check ? "/check.css" : "/preview.css")
    .replace("</body>", '<pre id="result-host"></pre></body>'),
);
for (const image of ["logo.png", "rh-icon.png", "usdg_logo.png", "eth.jpeg"]) {
  copyFileSync(join(top, "build/dev/page_out", image), join(site, image));
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((req, res) => {
  const path = join(site, normalize(new URL(req.url, "http://x").pathname));
  try {
    if (!path.startsWith(site)) throw new Error("outside");
    const type = types[extname(path)] ?? "application/octet-stream";
    res.writeHead(200, { "content-type": type }).end(readFileSync(path));
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

const run = promisify(execFile);
const chromium = (width, ...args) =>
  run("chromium", [
    ...["--headless", "--disable-gpu", "--no-sandbox", "--disable-background-networking"],
    ...["--disable-component-update", "--disable-sync", "--no-first-run", "--hide-scrollbars"],
    `--user-data-dir=${mkdtempSync(join(tmpdir(), "varkesto-chromium-"))}`,
    `--window-size=${width},650`,
    "--virtual-time-budget=5000",
    ...args,
  ]);

if (check) {
  const { stdout } = await chromium(900, "--dump-dom", url);
  const result = /<pre id="result-host">([^<]*)<\/pre>/.exec(stdout)?.[1] || "FAIL no result";
  console.log(result);
  process.exitCode = result.startsWith("PASS") ? 0 : 1;
} else {
  async function shoot(name, width) {
    const file = join(out, `${name}-${width}.png`);
    await chromium(width, `--screenshot=${file}`, `${url}#${name}`);
    console.log(file);
  }
  // Two at a time: the machine's two cores are shared.
  for (const name of only.length ? only : fixtureNames) {
    await Promise.all([shoot(name, 900), shoot(name, 600)]);
  }
}
server.close();
