// Runs one headless DOSBox-X session (the WebAssembly build in the npm
// package "emulators") on a session directory, the way dosbox/emulator.py runs
// Debian's DOSBox:
//
//   node dosbox_x_session.js EMULATORS-DIST DIR SECONDS [LINE...]
//
// DIR/dosbox.conf is the configuration (no [autoexec]: this script adds it);
// every file under DIR/c is put on drive C:. The autoexec runs the LINEs,
// then CALL RUN.BAT, then echoes an end marker; once the marker appears on
// the console every file of drive C: is written back into DIR/c. The console
// text and the emulator's messages go to DIR/dosbox.log.
//
// Exit status: 0 the batch ran to its end, 124 the time limit struck first
// (the files are still written back), 2 bad arguments, 3 the emulator failed
// to start or ended before the marker, 4 the emulator trapped (a fault of the
// WebAssembly build, rare once its yields are held back, see below; the drive
// is written back as far as the batch got).
"use strict";
const fs = require("fs");
const path = require("path");

const [dist, dir, secondsText, ...preLines] = process.argv.slice(2);
const seconds = Number(secondsText);
if (!dist || !dir || !(seconds > 0)) {
  process.stderr.write("usage: node dosbox_x_session.js EMULATORS-DIST DIR SECONDS [LINE...]\n");
  process.exit(2);
}
const drive = path.join(dir, "c");
const log = fs.openSync(path.join(dir, "dosbox.log"), "w");
const note = (text) => fs.writeSync(log, text);

// A marker no program output contains by accident; the autoexec echoes it
// with ECHO OFF, so it stands alone on its line only once the batch is done.
const marker = "DOSBOX-X-SESSION-END-" + process.pid + "-" + Date.now();

function driveFiles(root, rel, out) {
  for (const name of fs.readdirSync(path.join(root, rel))) {
    const r = rel ? rel + "/" + name : name;
    if (fs.statSync(path.join(root, r)).isDirectory()) driveFiles(root, r, out);
    else out.push({ path: r, contents: new Uint8Array(fs.readFileSync(path.join(root, r))) });
  }
  return out;
}

// Every file of the drive back into DIR/c, js-dos's own folder aside.
async function writeBack(ci) {
  const walk = async (node, rel) => {
    for (const n of node.nodes || []) {
      const r = rel ? rel + "/" + n.name : n.name;
      if (!rel && n.name === ".jsdos") continue;
      if (n.nodes) {
        fs.mkdirSync(path.join(drive, r), { recursive: true });
        await walk(n, r);
      } else {
        fs.writeFileSync(path.join(drive, r), await ci.fsReadFile(r));
      }
    }
  };
  await walk(await ci.fsTree(), "");
}

// Set once the emulator runs: how the session ends, with the drive written
// back whatever the reason.
let finish = null;

async function main() {
  require(path.join(dist, "emulators.js"));
  const emulators = globalThis.emulators;
  emulators.pathPrefix = dist + "/";
  const conf = fs.readFileSync(path.join(dir, "dosbox.conf"), "utf8").replace(/\r/g, "") +
    "\n[autoexec]\n@ECHO OFF\nmount c .\nc:\n" + preLines.map((l) => l + "\n").join("") +
    "CALL RUN.BAT\nECHO " + marker + "\n";
  const files = driveFiles(drive, "", []);
  const ci = await emulators.dosboxXNode([{ dosboxConf: conf, jsdosConf: { version: "8" } }, ...files]);
  // The build yields to the event loop through "skippable" sleeps wherever
  // its timing code asks for one, some 24 ms apart; a yield inside a nested
  // DOS call (a program ending, a console write) breaks its stack unwinding
  // and traps (RuntimeError "null function or function signature mismatch",
  // "unreachable"). Keeping the last wake-up in the future skips them all;
  // the sleeps it cannot skip (the idle shell) remain. Past the time limit
  // they come back, so that the limit's timer can fire.
  const deadline = Date.now() + seconds * 1000;
  const module = ci.transport && ci.transport.module;
  if (module && "last_wakeup" in module) {
    Object.defineProperty(module, "last_wakeup", {
      get: () => (Date.now() < deadline ? Infinity : 0),
      set: () => {},
      configurable: true,
    });
  } else {
    note("[dosbox_x_session.js: no module.last_wakeup in this build; its yields stay on]\n");
  }

  let finished = false;
  finish = async (status, why) => {
    if (finished) return;
    finished = true;
    if (why) note("\n" + why + "\n");
    try {
      await writeBack(ci);
    } catch (e) {
      note("\nwriting the drive back failed: " + e + "\n");
      status = status || 3;
    }
    fs.closeSync(log);
    // exit() can wait on an emulator that is stuck in a loop: do not wait.
    ci.exit().catch(() => {});
    process.exit(status);
  };

  let pending = "";
  ci.events().onStdout((text) => {
    note(text);
    pending += text;
    const lines = pending.split(/\r?\n/);
    pending = lines.pop();
    if (lines.some((l) => l.trim() === marker)) finish(0);
  });
  ci.events().onMessage((type, ...args) => note("[" + type + "] " + args.join(" ") + "\n"));
  ci.events().onExit(() => finish(3, "DOSBox-X ended before the batch file did"));
  setTimeout(() => finish(124, "time limit of " + seconds + " s reached"), seconds * 1000);
}

// A trap inside the emulator (seen on some CGA machine types) still leaves
// the drive readable: keep what the batch wrote so far.
const failed = (e) => {
  const why = "DOSBox-X failed: " + (e && e.stack ? e.stack : e);
  const trap = e instanceof WebAssembly.RuntimeError;
  if (finish) finish(trap ? 4 : 3, why);
  else {
    note("\n" + why + "\n");
    process.exit(3);
  }
};
process.on("uncaughtException", failed);
process.on("unhandledRejection", failed);
main().catch(failed);
