// Builds the page into OUT_DIR: the bundled script and style sheet under assets/ with hashed
// names, and index.html pointing at them. usage: node views/build.mjs OUT_DIR
import { build } from "esbuild";
import { readFileSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const top = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = process.argv[2];
rmSync(join(out, "assets"), { recursive: true, force: true });
mkdirSync(join(out, "assets"), { recursive: true });

const result = await build({
  entryPoints: { index: join(top, "views/src/main.tsx") },
  bundle: true,
  minify: true,
  format: "esm",
  target: "es2022",
  jsx: "automatic",
  jsxImportSource: "preact",
  outdir: join(out, "assets"),
  entryNames: "[name]-[hash]",
  metafile: true,
  logLevel: "warning",
});

const outputs = Object.keys(result.metafile.outputs).map((p) => basename(p));
const script = outputs.find((p) => p.endsWith(".js"));
const style = outputs.find((p) => p.endsWith(".css"));
const html = readFileSync(join(top, "page/index.html"), "utf8")
  .replace("{{SCRIPT}}", script)
  .replace("{{STYLE}}", style);
writeFileSync(join(out, "index.html"), html);
writeFileSync(join(out, "files.txt"), ["index.html", `assets/${script}`, `assets/${style}`].join("\n") + "\n");
