// Renders every view-model fixture to PNGs at 900x650 and 600x650 with headless chromium.
// usage: node views/dev/shots.mjs [OUT_DIR] [FIXTURE...]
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
const [out = "/tmp/varkesto-shots", ...only] = process.argv.slice(2);
const site = mkdtempSync(join(tmpdir(), "varkesto-preview-"));
mkdirSync(out, { recursive: true });

const common = { bundle: true, format: "esm", logLevel: "warning", jsx: "automatic" };
const entry = (name) => [join(top, "views/dev", name)];
const preact = { jsxImportSource: "preact" };
await build({ ...common, ...preact, entryPoints: entry("preview.ts"), outdir: site });
await build({ ...common, entryPoints: entry("fixtures.ts"), outfile: join(site, "fixtures.mjs") });
const { fixtureNames } = await import(join(site, "fixtures.mjs"));
const html = readFileSync(join(top, "page/index.html"), "utf8");
writeFileSync(
  join(site, "index.html"),
  html.replace("/assets/{{SCRIPT}}", "/preview.js").replace("/assets/{{STYLE}}", "/preview.css"),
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
async function shoot(name, width) {
  const file = join(out, `${name}-${width}.png`);
  const profile = mkdtempSync(join(tmpdir(), "varkesto-chromium-"));
  await run("chromium", [
    ...["--headless", "--disable-gpu", "--no-sandbox", "--disable-background-networking"],
    ...["--disable-component-update", "--disable-sync", "--no-first-run", "--hide-scrollbars"],
    `--user-data-dir=${profile}`,
    `--window-size=${width},650`,
    "--virtual-time-budget=1500",
    `--screenshot=${file}`,
    `${url}#${name}`,
  ]);
  console.log(file);
}
// Two at a time: the machine's two cores are shared.
for (const name of only.length ? only : fixtureNames) {
  await Promise.all([shoot(name, 900), shoot(name, 600)]);
}
server.close();
