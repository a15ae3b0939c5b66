'use strict';
// What the black-box tests of zqv-mcp share: the simulator on a free port,
// the server's start parameters, output validation with Ajv against
// tools.json, and a raw line client for what no client library would send.
//
// The tests run under ctest, which passes the built binaries and tools.json
// in ZQV_MCP_BIN, ZQV_SIM_BIN and ZQV_MCP_TOOLS_JSON, and the installed client
// libraries through NODE_PATH.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const AjvModule = require('ajv');

const Ajv = AjvModule.default ?? AjvModule;
const bins = { mcp: process.env.ZQV_MCP_BIN, sim: process.env.ZQV_SIM_BIN };
const toolsJSON = JSON.parse(fs.readFileSync(process.env.ZQV_MCP_TOOLS_JSON, 'utf8'));
const TOKEN = 'mcp-test-token';

/// zqv-sim on a free loopback port, 150 times faster than real time (a
/// launch takes about two seconds; the client still polls every five).
class Sim {
  static async start(extraArgs = []) {
    const child = spawn(bins.sim, ['--port', '0', '--token', TOKEN, '--time-scale', '150', ...extraArgs], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const url = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout });
      lines.once('line', (line) => resolve(line.trim()));
      child.once('exit', (code) => reject(new Error(`zqv-sim exited with ${code}`)));
    });
    return new Sim(child, url);
  }
  constructor(child, url) {
    this.child = child;
    this.url = url;
  }
  async control(method, route, body) {
    const res = await fetch(this.url + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(res.ok, `${method} ${route}: ${res.status}`);
    return res.status === 204 ? null : res.json();
  }
  /// Every API request so far, as "METHOD /path".
  async requests() {
    return (await this.control('GET', '/_sim/requests')).map((r) => `${r.method} ${r.path}`);
  }
  /// The requests that could change anything.
  async changes() {
    return (await this.requests()).filter((r) => !r.startsWith('GET '));
  }
  /// Adds a fault rule (docs/simulator.md): the next matching API request
  /// is delayed or answered otherwise.
  async fault(rule) {
    await this.control('POST', '/_sim/faults', rule);
  }
  /// Resolves once `count` requests logged so far match `request` ("METHOD
  /// /path"), looking again every few milliseconds.
  async arrived(request, count = 1) {
    for (;;) {
      if ((await this.requests()).filter((r) => r === request).length >= count) return;
      await sleep(20);
    }
  }
  async insert(deployment) {
    return (await this.control('POST', '/_sim/deployments', deployment)).deployment;
  }
  stop() {
    this.child.kill('SIGTERM');
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/// A deployment counted against the limit of two active managed cores.
function activeCore(id, name) {
  return {
    id,
    name,
    provider: 'aws-cli',
    state: 'provider_infrastructure_ready',
    serviceStatus: 'running',
    providerJob: { status: 'succeeded', stage: 'provider_infrastructure_ready', message: 'Ready' },
    lifecycle: { label: 'Ready', detail: 'Core ready', tone: 'success' },
    updatedAt: '2026-01-01T00:00:00.000Z',
  };
}

/// A stopped deployment: not counted against the limit, resumable.
function stoppedCore(id, name) {
  return {
    ...activeCore(id, name),
    state: 'stopped',
    serviceStatus: 'stopped',
    providerJob: { status: 'succeeded', stage: 'stopped', message: 'Stopped' },
    lifecycle: { label: 'Stopped', detail: 'Core stopped', tone: 'neutral' },
  };
}

/// A deployment frozen in the middle of its launch: a wait on it never ends
/// by itself. `updatedAt` far in the past makes its worker look stalled.
function launchingCore(id, updatedAt = new Date().toISOString()) {
  return {
    id,
    name: id,
    provider: 'aws-cli',
    state: 'provisioning',
    serviceStatus: 'provisioning',
    providerJob: { status: 'running', stage: 'checking_hosted_status', message: 'Checking hosted status' },
    lifecycle: { label: 'Launching', detail: 'Checking hosted status', tone: 'progress' },
    updatedAt,
  };
}

/// The parameters a client starts zqv-mcp with: signed in with the
/// simulator's token, its configuration in a scratch directory, standard
/// error collected so that a sanitizer's report fails the test.
function serverParams(sim, flags = [], env = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zqv-mcp-test-'));
  const all = {
    PATH: process.env.PATH,
    HOME: home,
    ZQV_CONFIG_DIR: path.join(home, 'config'),
    ZQV_NO_KEYCHAIN: '1',
    ZQV_API_TOKEN: TOKEN,
    ASAN_OPTIONS: process.env.ASAN_OPTIONS,
    UBSAN_OPTIONS: process.env.UBSAN_OPTIONS,
    ...env,
  };
  for (const key of Object.keys(all)) if (all[key] === undefined) delete all[key];
  return { command: bins.mcp, args: [...flags, '--api-url', sim.url], env: all, stderr: 'pipe' };
}

/// Collects a transport's standard error; check() fails on a sanitizer report.
function watchStderr(transport) {
  let text = '';
  transport.stderr?.on('data', (chunk) => (text += chunk));
  return {
    check() {
      assert.doesNotMatch(text, /AddressSanitizer|LeakSanitizer|runtime error:/, text);
    },
  };
}

const ajv = new Ajv({ strict: false, allErrors: true });
const validators = new Map(toolsJSON.tools.map((t) => [t.name, ajv.compile(t.outputSchema)]));

/// Checks a tool result as every client would want it: structured content
/// valid against the tool's output schema (error results too), and a first
/// text block that is its JSON, or the error line for an error.
function checked(name, result) {
  assert.ok(result.structuredContent, `${name}: no structuredContent in ${JSON.stringify(result)}`);
  const validate = validators.get(name);
  assert.ok(validate(result.structuredContent), `${name}: ${JSON.stringify(validate.errors)}`);
  assert.equal(result.content[0].type, 'text');
  if (result.isError) {
    assert.equal(result.content[0].text, result.structuredContent.error.message);
  } else {
    assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  }
  return result.structuredContent;
}

/// tools.json's list, less the tools a mode leaves out.
function expectedTools(names) {
  return toolsJSON.tools.filter((t) => names.includes(t.name));
}

const ALL_TOOLS = toolsJSON.tools.map((t) => t.name);

/// zqv-mcp spoken to line by line, for messages a client library would
/// never send (a replayed answer, say).
class RawClient {
  constructor(params) {
    this.child = spawn(params.command, params.args, { env: params.env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.waiting = [];
    this.lines = [];
    this.all = []; // every message, in order
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      this.all.push(message);
      const i = this.waiting.findIndex((w) => w.match(message));
      if (i >= 0) this.waiting.splice(i, 1)[0].resolve(message);
      else this.lines.push(message);
    });
  }
  send(message) {
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', ...message }) + '\n');
  }
  /// The next message that `match` accepts.
  next(match) {
    const i = this.lines.findIndex(match);
    if (i >= 0) return Promise.resolve(this.lines.splice(i, 1)[0]);
    return new Promise((resolve) => this.waiting.push({ match, resolve }));
  }
  async request(id, method, params) {
    this.send({ id, method, params });
    return this.next((m) => m.id === id && m.method === undefined);
  }
  close() {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
  }
}

/// Every message the client receives, in order (on top of the client's own
/// handling), to see what arrives after a result or a cancel.
function recordMessages(transport) {
  const seen = [];
  const handle = transport.onmessage;
  transport.onmessage = (message, extra) => {
    seen.push(message);
    handle(message, extra);
  };
  return seen;
}

/// Every message the client sends, in order.
function recordSent(transport) {
  const sent = [];
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    sent.push(message);
    return send(message, options);
  };
  return sent;
}

/// No notifications/progress in `seen` after the result of the request it
/// reports on.
function assertNoProgressAfterResults(seen) {
  const answered = new Set();
  for (const m of seen) {
    if (m.method === 'notifications/progress') {
      assert.ok(!answered.has(m.params.progressToken), `progress after its result: ${JSON.stringify(m)}`);
    } else if (m.method === undefined && m.id !== undefined) {
      answered.add(m.id);
    }
  }
}

module.exports = {
  recordMessages,
  recordSent,
  sleep,
  assertNoProgressAfterResults, Sim, TOKEN, activeCore, stoppedCore, launchingCore, serverParams, watchStderr, checked, expectedTools, ALL_TOOLS, RawClient };
