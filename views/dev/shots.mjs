// Renders every view-model fixture to PNGs at 900x650 and 600x650 with headless chromium.
// usage: node views/dev/shots.mjs [OUT_DIR] [FIXTURE...]
//   OUT_DIR defaults to /tmp/varkesto-shots; the page images come from build/dev/page_out
//   (build the varkesto_page target first).
import { build } from "esbuild";
import { execFile } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, dirname, basename } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const top = join(dirname(fileURLToPath(import.meta.url)), "../..");
const [out = "/tmp/varkesto-shots", ...only] = process.argv.slice(2);
const site = mkdtempSync(join(tmpdir(), "varkesto-preview-"));
mkdirSync(out, { recursive: true });

const common = { bundle: true, logLevel: "warning", jsx: "automatic", jsxImportSource: "preact" };
await build({ ...common, entryPoints: [join(top, "views/dev/preview.ts")], outdir: join(site, "assets"), format: "esm" });
await build({ ...common, entryPoints: [join(top, "views/dev/fixtures.ts")], outfile: join(site, "fixtures.mjs"), format: "esm", platform: "node" });
const { fixtureNames } = await import(join(site, "fixtures.mjs"));
writeFileSync(
  join(site, "index.html"),
  readFileSync(join(top, "page/index.html"), "utf8").replace("{{SCRIPT}}", "preview.js").replace("{{STYLE}}", "preview.css"),
);
for (const image of ["logo.png", "rh-icon.png", "usdg_logo.png", "eth.jpeg"]) {
  copyFileSync(join(top, "build/dev/page_out", image), join(site, image));
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".jpeg": "image/jpeg" };
const server = createServer((req, res) => {
  try {
    const body = readFileSync(join(site, basename(dirname(req.url)) === "assets" ? "assets" : "", basename(req.url.split("?")[0])));
    res.writeHead(200, { "content-type": types[extname(req.url)] ?? "application/octet-stream" }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

const run = promisify(execFile);
const shots = (only.length ? only : fixtureNames).flatMap((name) => [900, 600].map((w) => ({ name, w })));
async function shoot({ name, w }) {
  const file = join(out, `${name}-${w}.png`);
  await run("chromium", [
    "--headless", "--disable-gpu", "--no-sandbox", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run", "--hide-scrollbars",
    `--user-data-dir=${mkdtempSync(join(tmpdir(), "varkesto-chromium-"))}`,
    `--window-size=${w},650`, "--virtual-time-budget=1500", `--screenshot=${file}`, `${url}#${name}`,
  ]);
  console.log(file);
}
// Two at a time: the machine's two cores are shared.
for (let i = 0; i < shots.length; i += 2) await Promise.all(shots.slice(i, i + 2).map(shoot));
server.close();
