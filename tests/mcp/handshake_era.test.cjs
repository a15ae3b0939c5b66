'use strict';
// zqv-mcp in the 2025-11-25 era (the initialize handshake), driven through
// the official TypeScript SDK 1.x against zqv-sim.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { ElicitRequestSchema } = require('@modelcontextprotocol/sdk/types.js');
const h = require('./harness.cjs');

const accept = () => ({ action: 'accept', content: { confirm: true } });
const decline = () => ({ action: 'decline' });

/// A connected SDK client. With `answer` it can ask the user, and answers
/// every question with it; `asked` keeps the questions.
async function connect(sim, { flags = [], env = {}, answer } = {}) {
  const client = new Client({ name: 'zqv-tests', version: '1.0.0' }, { capabilities: answer ? { elicitation: {} } : {} });
  const asked = [];
  if (answer) {
    client.setRequestHandler(ElicitRequestSchema, async (request) => {
      asked.push(request.params);
      return answer(request.params);
    });
  }
  const transport = new StdioClientTransport(h.serverParams(sim, flags, env));
  const stderr = h.watchStderr(transport);
  await client.connect(transport);
  return {
    client,
    transport,
    asked,
    call: async (name, args, options) => h.checked(name, await client.callTool({ name, arguments: args }, undefined, options)),
    async close() {
      await client.close();
      stderr.check();
    },
  };
}

test('the handshake negotiates the version and serves tools.json as it stands', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const raw = new h.RawClient(h.serverParams(sim));
  const init = await raw.request(1, 'initialize', {
    protocolVersion: '2025-11-25',
    capabilities: {},
    clientInfo: { name: 'raw', version: '1' },
  });
  assert.equal(init.result.protocolVersion, '2025-11-25');
  assert.deepEqual(init.result.capabilities, { tools: {} });
  assert.match(init.result.instructions, /at most 2 managed cores can be active/);
  raw.send({ method: 'notifications/initialized' });
  assert.deepEqual((await raw.request(2, 'ping', {})).result, {});
  const listed = await raw.request(3, 'tools/list', {});
  assert.deepEqual(listed.result, { tools: h.expectedTools(h.ALL_TOOLS) });
  const older = await raw.request(4, 'initialize', { protocolVersion: '2024-11-05', capabilities: {} });
  assert.equal(older.result.protocolVersion, '2025-11-25');
  assert.equal(await raw.close(), 0);

  const { client, close } = await connect(sim);
  assert.equal(client.getServerVersion().name, 'zqv-mcp');
  assert.deepEqual(
    (await client.listTools()).tools.map((tool) => tool.name),
    h.ALL_TOOLS,
  );
  await close();
});

test('the read-only tools answer with valid results', async (t) => {
  const sim = await h.Sim.start(['--seed-deployments', '3']);
  t.after(() => sim.stop());
  const { call, close } = await connect(sim);
  t.after(close);

  const who = await call('zqv_whoami', {});
  assert.equal(who.authenticated, true);
  assert.equal(who.sessionState, 'valid');
  assert.equal(who.tokenSource, 'env');
  assert.equal(who.serverMode, 'ask');

  const all = await call('zqv_list', {});
  assert.equal(all.total, 3);
  assert.equal(all.activeManagedCores, 1);
  assert.deepEqual(all.deployments.map((d) => [d.id, d.active]), [
    ['dep-000001', true],
    ['dep-000002', false],
    ['dep-000003', false],
  ]);
  const few = await call('zqv_list', { limit: 1, nameContains: 'lab' });
  assert.deepEqual([few.deployments.length, few.total, few.truncated], [1, 3, true]);
  assert.equal((await call('zqv_list', { activeOnly: true })).total, 1);

  const shown = await call('zqv_show', { id: 'dep-000001', include: ['events', 'logs'], eventLimit: 1, logBytes: 1024 });
  assert.equal(shown.deployment.id, 'dep-000001');
  assert.equal(shown.active, true);
  assert.equal(shown.billingRemaining, 'compute, public IPv4, and 30 GiB gp3 storage');
  assert.equal(shown.events.length, 1);
  assert.equal('providerReceipt' in shown.deployment, false);
  assert.equal(typeof shown.log.tail, 'string');

  const missing = await call('zqv_show', { id: 'no/such' });
  assert.equal(missing.error.code, 'NOT_FOUND');
  const cases = [
    [{ limit: 0 }, 'INVALID_ARGUMENT: limit must be at least 1'],
    [{ limit: 'ten' }, 'INVALID_ARGUMENT: limit must be an integer, not a string'],
    [{ colour: 'red' }, 'INVALID_ARGUMENT: unknown argument: colour'],
  ];
  for (const [args, message] of cases) {
    assert.deepEqual((await call('zqv_list', args)).error, { code: 'INVALID_ARGUMENT', message });
  }
  assert.deepEqual((await call('zqv_show', { id: ' ' })).error, {
    code: 'INVALID_ARGUMENT',
    message: 'INVALID_ARGUMENT: id must not be blank',
  });
  assert.deepEqual(await sim.changes(), []);
});

test('without a token the tools say how to sign in', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const { call, close } = await connect(sim, { env: { ZQV_API_TOKEN: undefined } });
  t.after(close);
  const who = await call('zqv_whoami', {});
  assert.deepEqual([who.authenticated, who.sessionState, who.tokenSource], [false, 'missing', null]);
  const listed = await call('zqv_list', {});
  assert.equal(listed.error.code, 'AUTHENTICATION_REQUIRED');
  assert.match(listed.error.message, /; ask the user to run zqv auth login$/);
  assert.deepEqual(await sim.requests(), []);
});

test('a deploy asks the user first: accepted it creates one core, declined it sends nothing', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const yes = await connect(sim, { answer: accept });
  t.after(yes.close);
  const created = await yes.call('zqv_deploy', { name: 'lab', wait: false });
  assert.equal(created.status, 'running');
  assert.match(created.deploymentId, /^dep-/);
  assert.equal(created.receipt.operationId, created.deploymentId);
  assert.equal(yes.asked.length, 1);
  assert.equal(
    yes.asked[0].message,
    'Create managed 5G core "lab" (fivegc) on AWS us-east-1? It bills t3.small compute, a public IPv4 address and ' +
      '30 GiB gp3 storage until it is stopped or destroyed, and stops itself after 60 minutes of inactivity. ' +
      '0 of 2 active managed cores in use.',
  );
  assert.deepEqual(yes.asked[0].requestedSchema.properties.confirm.type, 'boolean');
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments']);

  const no = await connect(sim, { answer: decline });
  t.after(no.close);
  const declined = await no.call('zqv_deploy', { name: 'lab-2', wait: false });
  assert.equal(declined.status, 'declined');
  assert.equal(no.asked.length, 1);
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments']);
});

test('a third core is refused with QUOTA_FULL without a question', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await sim.insert(h.activeCore('dep-a', 'one'));
  await sim.insert(h.activeCore('dep-b', 'two'));
  const { call, asked, close } = await connect(sim, { answer: accept });
  t.after(close);
  const refused = await call('zqv_deploy', { name: 'three' });
  assert.equal(refused.status, 'failed');
  assert.equal(refused.error.code, 'QUOTA_FULL');
  assert.match(refused.error.message, /^QUOTA_FULL: 2 active managed cores already exist/);
  assert.equal(asked.length, 0);
  assert.deepEqual(await sim.changes(), []);
});

test('a client that cannot ask the user is refused and nothing is sent', async (t) => {
  const sim = await h.Sim.start(['--seed-deployments', '1']);
  t.after(() => sim.stop());
  const { call, close } = await connect(sim);
  t.after(close);
  for (const [name, args] of [
    ['zqv_deploy', { name: 'lab', wait: false }],
    ['zqv_stop', { id: 'dep-000001' }],
    ['zqv_destroy', { id: 'dep-000001' }],
  ]) {
    const refused = await call(name, args);
    assert.equal(refused.error.code, 'CONFIRMATION_UNAVAILABLE', name);
    assert.match(refused.error.message, /start zqv-mcp with --yes$/);
  }
  assert.deepEqual(await sim.changes(), []);
});

test('a destroy names what it destroys and answers with the summary', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await sim.insert(h.activeCore('dep-x', 'lab\u001b[31m'));
  const { call, asked, close } = await connect(sim, { answer: accept });
  t.after(close);
  const destroyed = await call('zqv_destroy', { id: 'dep-x' });
  assert.equal(destroyed.status, 'done');
  assert.equal(destroyed.destroyed.deploymentId, 'dep-x');
  assert.equal(destroyed.destroyed.billing.remaining, 'none');
  assert.equal(
    asked[0].message,
    'Destroy deployment "lab<U+001B>[31m" (dep-x) and every cloud resource it owns? This cannot be undone; afterwards nothing bills.',
  );
  assert.deepEqual(await sim.changes(), ['DELETE /api/v1/deployments/dep-x']);
});

test('read-only mode lists four tools and knows no change', async (t) => {
  const sim = await h.Sim.start(['--seed-deployments', '1']);
  t.after(() => sim.stop());
  const { client, close } = await connect(sim, { flags: ['--read-only'], answer: accept });
  t.after(close);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), ['zqv_whoami', 'zqv_list', 'zqv_show', 'zqv_wait']);
  const wait = tools.find((tool) => tool.name === 'zqv_wait');
  assert.equal(wait.annotations.readOnlyHint, true);
  assert.doesNotMatch(wait.description, /resume/);
  for (const name of ['zqv_deploy', 'zqv_destroy', 'zqv_stop']) {
    await assert.rejects(client.callTool({ name, arguments: { id: 'dep-000001', name: 'x' } }), { code: -32602 });
  }
  assert.equal(h.checked('zqv_whoami', await client.callTool({ name: 'zqv_whoami', arguments: {} })).serverMode, 'read-only');
  assert.deepEqual(await sim.changes(), []);
});

test('--yes --no-destroy changes without asking and never destroys', async (t) => {
  const sim = await h.Sim.start(['--seed-deployments', '1']);
  t.after(() => sim.stop());
  const { client, call, close } = await connect(sim, { flags: ['--yes', '--no-destroy'] });
  t.after(close);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), h.ALL_TOOLS.filter((name) => name !== 'zqv_destroy'));
  await assert.rejects(client.callTool({ name: 'zqv_destroy', arguments: { id: 'dep-000001' } }), { code: -32602 });
  const refused = await call('zqv_deploy', { name: 'lab', cleanup: 'destroy' });
  assert.equal(refused.error.code, 'INVALID_ARGUMENT');
  assert.deepEqual(await sim.changes(), []);
  const created = await call('zqv_deploy', { name: 'lab', wait: false });
  assert.equal(created.status, 'running');
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments']);
});
