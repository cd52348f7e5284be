// The protocol generator: what it makes of a description, and the descriptions it refuses.
// usage: node --test tests/state/protocol_generate_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const generator = join(dirname(fileURLToPath(import.meta.url)), "../../protocol/generate.mjs");
const dir = mkdtempSync(join(tmpdir(), "varkesto-protocol-test-"));

function generate(description) {
  const from = join(dir, "in.txt");
  writeFileSync(from, description);
  const outputs = ["--ts", join(dir, "out.ts"), "--cpp", join(dir, "out.hpp"), "--md", join(dir, "out.md")];
  const run = spawnSync(process.execPath, [generator, "--from", from, ...outputs], { encoding: "utf8" });
  return { status: run.status, stderr: run.stderr };
}

const good = `enum Step = "form" | "preview"
record Pair
  left: string
member busy: boolean = false
member step: Step = "form"
member note: string = "a // b" // the note's // stays in its text
member pair: Pair | null = null
set step: choice
action go { to: Step; twice?: number }
action stop // stops
`;

test("a description gives the members in its order, with their types, starts and rules", () => {
  assert.equal(generate(good).status, 0);
  const ts = readFileSync(join(dir, "out.ts"), "utf8");
  assert.match(ts, /busy: boolean;\n {2}step: Step;\n {2}note: string; \/\/ the note's \/\/ stays in its text\n/);
  assert.match(ts, /export type SettableField =\n {2}\| "step";/);
  assert.match(ts, /export type Action =\n {2}\| \{ type: "action"; name: "go"; args: \{ to: Step; twice\?: number \} \}\n/);
  assert.match(ts, /\| \{ type: "action"; name: "stop" \}; \/\/ stops\nexport type ActionName = Action\["name"\];/);
  assert.match(ts, /export type Intent =\n(.*\n){2} {2}\| Action;/);
  const cpp = readFileSync(join(dir, "out.hpp"), "utf8");
  assert.match(cpp, /enum class Member : std::size_t \{\n {2}busy,\n {2}step,\n {2}note,\n {2}pair,\n\};/);
  assert.match(cpp, /\{"note", R"json\("a \/\/ b"\)json", FieldRule::none, ""\}/);
  assert.match(cpp, /\{"step", R"json\("form"\)json", FieldRule::choice, R"json\(\["form","preview"\]\)json"\}/);
  assert.match(cpp, /namespace keys::Pair \{\ninline constexpr std::string_view left = "left";/);
  assert.match(cpp, /template <> struct MemberEnum<Member::step> \{ using type = Step; \};/);
  assert.doesNotMatch(cpp, /MemberEnum<Member::busy>/);
  // Every action a typed struct, one alternative of AnyAction, and read by its own case.
  assert.match(cpp, /enum class Action \{ go, stop \};/);
  assert.match(cpp, /struct Go \{\n {2}Step to;\n {2}std::optional<double> twice;\n\};\n\/\/\/ stops\nstruct Stop \{\};/);
  assert.match(cpp, /using AnyAction = std::variant<\n {4}actions::Go,\n {4}actions::Stop>;/);
  assert.match(cpp, /case Action::go: return actions::Go\{action_args::required<Step>\(args, "go", "to"\), action_args::optional<double>\(args, "go", "twice"\)\};/);
  assert.match(cpp, /case Action::stop: return actions::Stop\{\};/);
  assert.match(readFileSync(join(dir, "out.md"), "utf8"), /\| `step` \| "form", "preview" \| {2}\|/);
});

const refused = [
  ["member busy: boolean = 0", /:1: the start value of "busy" is not a boolean/],
  ["member busy: boolean = tru", /:1: the start value of "busy" is not JSON/],
  ["member busy: boolean = false\nmember busy: boolean = false", /:2: "busy" is declared twice/],
  ["member pair: Pear = null", /:1: unknown type "Pear"/],
  ["set busy: flag", /:1: "busy" is not a member declared above/],
  ["member n: number = 0\nset n: text", /:2: a text field is a string/],
  ["member n: number = 0\nset n: choice", /:2: a choice field's type lists its values/],
  ["member s: string = \"\"\nset s: flag", /:2: a flag field is a boolean/],
  ["enum E = \"a b\" | \"c\"", /:1: an enum is a union of texts that are names/],
  ["record R\n  x: Thing", /:2: unknown type "Thing"/],
  ["  x: string", /:1: an indented line is a record field/],
  ["members busy", /:1: not a declaration: members busy/],
  ["enum Action = \"a\"", /:1: "Action" is a name of the generated code/],
  ["action go\naction go", /:2: action "go" is declared twice/],
  ["action Go", /:1: action "Go" is not in lower camel case/],
  ["action go { to: string; to: number }", /:1: argument "to" twice/],
  ["action go { to: Pear }", /:1: unknown type "Pear"/],
  ["action go { to: \"a\" | \"b\" }", /:1: argument "to" is a string, a number, a boolean or an enum/],
  ["record R\n  x: string\naction go { r: R }", /:3: argument "r" is a string, a number, a boolean or an enum/],
  ["action go { to: string[] }", /:1: argument "to" is a string, a number, a boolean or an enum/],
  ["action go { to }", /:1: args are \{ name: TYPE; name\?: TYPE \}/],
];
for (const [description, message] of refused)
  test(`refused: ${description.replaceAll("\n", " / ")}`, () => {
    const run = generate(description + "\n");
    assert.equal(run.status, 1);
    assert.match(run.stderr, message);
  });
