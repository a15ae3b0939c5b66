'use strict';
// A changing tool's call cancelled before its change could be sent, the
// same cases for both eras: the simulator's log must then show no request
// that changes anything. Each case runs against a simulator and a zqv-mcp of
// its own, so that the cases of a file can run side by side.

const assert = require('node:assert/strict');
const h = require('./harness.cjs');
const { accept } = require('./clients.cjs');

/// How long the simulator holds the read that the cancel must arrive
/// during. The cancel is sent as soon as the read is seen in the log, which
/// takes milliseconds; the margin is for a busy machine.
const READ_DELAY_MS = 3000;

/// The changing tools, each with the record it acts on and the first read
/// of its call (the one a change follows).
const CHANGES = [
  { tool: 'zqv_deploy', args: { name: 'lab-new', wait: false }, read: '/api/v1/deployments' },
  { tool: 'zqv_stop', core: h.activeCore },
  { tool: 'zqv_resume', core: h.stoppedCore },
  { tool: 'zqv_attach_test', core: h.activeCore },
  { tool: 'zqv_destroy', core: h.activeCore },
].map((c) => (c.core ? { ...c, args: { id: 'dep-c' }, read: '/api/v1/deployments/dep-c' } : c));

/// The cases of one era: every changing tool under each way of cancelling
/// that `modes` names.
function cases(modes) {
  return modes.flatMap((mode) => CHANGES.map((change) => ({ name: `${change.tool}, ${mode}`, change, mode })));
}

/// How each mode of cancelling goes:
/// - `yes`: zqv-mcp --yes, cancelled during the call's first read;
/// - `retry`: the 2026 era's confirmation, accepted; the retry that carries
///   the answer reads the record again, and is cancelled during that read;
/// - `confirming`: the 2025 era's question, cancelled as the user accepts it
///   (the cancel reaches zqv-mcp just before the answer).
/// `reads` is how many times the first read has come before the cancel.
function plan(mode, sim, rule, controller) {
  switch (mode) {
    case 'yes':
      return { options: { flags: ['--yes'] }, before: () => sim.fault(rule), reads: 1 };
    case 'retry':
      return {
        options: {
          answer: async () => {
            await sim.fault(rule);
            return accept();
          },
        },
        before: async () => {},
        reads: 2,
      };
    case 'confirming':
      return {
        options: {
          answer: () => {
            controller.abort('the user changed their mind');
            return accept();
          },
        },
        before: async () => {},
        reads: 0,
      };
  }
  throw new Error(`unknown mode ${mode}`);
}

/// One case: the call cancelled, zqv-mcp given the time in which a change
/// would have followed, then closed; nothing was sent that changes anything,
/// and the cancelled request got no answer.
async function cancelledChange(connect, { change, mode }) {
  const sim = await h.Sim.start();
  let c;
  try {
    if (change.core) await sim.insert(change.core('dep-c', 'lab'));
    const rule = { method: 'GET', path: change.read, delayMs: READ_DELAY_MS };
    const controller = new AbortController();
    const p = plan(mode, sim, rule, controller);
    await p.before();
    c = await connect(sim, p.options);
    const sent = h.recordSent(c.transport);
    const seen = h.recordMessages(c.transport);

    const calling = c.callTool(change.tool, change.args, { signal: controller.signal });
    let readSeen;
    if (p.reads > 0) {
      await sim.arrived(`GET ${change.read}`, p.reads);
      readSeen = Date.now();
      controller.abort('the user changed their mind');
    }
    await assert.rejects(calling);
    // Once the delayed read has had its answer, a change that went on after
    // it would be sent at once. A read of zqv-mcp's own comes after that,
    // and then the end of input, after which it sends nothing.
    if (p.reads > 0) await h.sleep(Math.max(0, readSeen + READ_DELAY_MS - Date.now()));
    assert.equal((await c.call('zqv_list', {})).activeManagedCoreLimit, 2);
    await c.close();
    assert.equal(c.exit.exitCode, 0);

    assert.deepEqual(await sim.changes(), []);
    // The question was put once where there was one.
    assert.equal(c.asked.length, mode === 'yes' ? 0 : 1);
    const calls = sent.filter((m) => m.method === 'tools/call' && m.params.name === change.tool);
    const cancelled = calls.at(-1).id;
    assert.deepEqual(seen.filter((m) => m.id === cancelled), [], 'the cancelled request is not answered');
    assert.ok(sent.some((m) => m.method === 'notifications/cancelled' && m.params.requestId === cancelled));
  } finally {
    // Once more after a failure: a server left running would keep the test open.
    await c?.close();
    sim.stop();
  }
}

/// Runs every case of `modes` side by side as subtests of `t`.
function runCases(t, connect, modes) {
  return Promise.all(cases(modes).map((c) => t.test(c.name, () => cancelledChange(connect, c))));
}

module.exports = { runCases };
