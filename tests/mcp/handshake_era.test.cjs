'use strict';
// zqv-mcp in the 2025-11-25 era (the initialize handshake), driven through
// the official TypeScript SDK 1.x against zqv-sim.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.cjs');
const { connectHandshake: connect, accept, decline } = require('./clients.cjs');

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

test('a service that cannot be reached is a NETWORK_ERROR', async () => {
  // A port nothing listens on: the connection is refused.
  const { call, close } = await connect({ url: 'http://127.0.0.1:9' });
  const listed = await call('zqv_list', {});
  assert.equal(listed.error.code, 'NETWORK_ERROR');
  assert.equal((await call('zqv_deploy', { name: 'lab' })).error.code, 'NETWORK_ERROR');
  await close();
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

test('eight questions left open hold no worker: a read is answered meanwhile', async (t) => {
  const sim = await h.Sim.start(['--seed-deployments', '1']);
  t.after(() => sim.stop());
  const answers = [];
  let allAsked;
  const asked8 = new Promise((resolve) => (allAsked = resolve));
  const { call, close } = await connect(sim, {
    answer: () =>
      new Promise((resolve) => {
        answers.push(resolve);
        if (answers.length === 8) allAsked();
      }),
  });
  t.after(close);
  const deploys = Array.from({ length: 8 }, (_, i) => call('zqv_deploy', { name: `lab-${i}`, wait: false }));
  await asked8;
  const listed = await call('zqv_list', {});
  assert.equal(listed.total, 1);
  for (const answer of answers) answer({ action: 'decline' });
  for (const result of await Promise.all(deploys)) assert.equal(result.status, 'declined');
  assert.deepEqual(await sim.changes(), []);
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

const recordMessages = h.recordMessages;

test('a wait reports progress on every poll and ends with the receipt', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const { call, close, transport } = await connect(sim, { flags: ['--yes'] });
  t.after(close);
  const seen = recordMessages(transport);
  const created = await call('zqv_deploy', { name: 'lab', wait: false });
  const progress = [];
  const waited = await call('zqv_wait', { id: created.deploymentId }, { onprogress: (p) => progress.push(p) });
  assert.equal(waited.status, 'done');
  assert.equal(waited.waitedFor, 'runtime');
  assert.equal(waited.receipt.deployment.state, 'provider_infrastructure_ready');
  assert.equal(waited.receipt.cleanup.mode, 'keep');
  assert.ok(progress.length >= 1);
  assert.match(progress[0].message, /^\[[a-z_]+\] /);
  assert.equal(progress[0].total, undefined);
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i].progress > progress[i - 1].progress);
  // No progress after the result.
  const last = seen.findIndex((m) => m.result?.structuredContent?.waitedFor === 'runtime');
  assert.ok(last >= 0);
  assert.equal(seen.slice(last + 1).filter((m) => m.method === 'notifications/progress').length, 0);
});

test('a cancelled wait stops at once and sends nothing more', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await sim.insert(h.launchingCore('dep-slow'));
  const { client, close, transport } = await connect(sim);
  t.after(close);
  const seen = recordMessages(transport);
  const controller = new AbortController();
  let firstProgress;
  const progressed = new Promise((resolve) => (firstProgress = resolve));
  const waiting = client.callTool({ name: 'zqv_wait', arguments: { id: 'dep-slow' } }, undefined, {
    signal: controller.signal,
    onprogress: firstProgress,
  });
  await progressed;
  controller.abort('the user changed their mind');
  await assert.rejects(waiting);
  const sentAtCancel = (await sim.requests()).length;
  const seenAtCancel = seen.length;
  // Longer than a poll interval: a wait still running would have polled.
  await new Promise((resolve) => setTimeout(resolve, 7000));
  assert.equal((await sim.requests()).length, sentAtCancel);
  assert.deepEqual(seen.slice(seenAtCancel), []);
  // The server goes on serving.
  assert.equal(h.checked('zqv_whoami', await client.callTool({ name: 'zqv_whoami', arguments: {} })).sessionState, 'valid');
});

test('a wait without progress token or time left answers running, not an error', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await sim.insert(h.launchingCore('dep-slow'));
  const { client, close } = await connect(sim);
  t.after(close);
  const result = await client.callTool({ name: 'zqv_wait', arguments: { id: 'dep-slow', timeoutSeconds: 1 } });
  const running = h.checked('zqv_wait', result);
  assert.equal(result.isError, false);
  assert.deepEqual([running.status, running.deploymentId, running.waitedFor], ['running', 'dep-slow', 'runtime']);
  assert.equal(running.receipt.operationId, 'dep-slow');
  assert.equal(result.content[1].text, 'still under way; call zqv_wait with id dep-slow');
});

test('a failed job is OPERATION_FAILED with the receipt', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await sim.insert({
    ...h.launchingCore('dep-bad'),
    providerJob: { status: 'failed', stage: 'installing_core', message: 'Installing', error: 'disk full' },
  });
  const { call, close } = await connect(sim);
  t.after(close);
  const failedWait = await call('zqv_wait', { id: 'dep-bad' });
  assert.equal(failedWait.status, 'failed');
  assert.deepEqual(failedWait.error, {
    code: 'OPERATION_FAILED',
    message: 'deployment dep-bad failed at installing_core: disk full',
  });
  assert.equal(failedWait.receipt.operationId, 'dep-bad');
});

test('a stalled worker is resumed by the wait, never in read-only mode', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await sim.insert(h.launchingCore('dep-stale', '2026-01-01T00:00:00.000Z'));
  const readOnly = await connect(sim, { flags: ['--read-only'] });
  t.after(readOnly.close);
  assert.equal((await readOnly.call('zqv_wait', { id: 'dep-stale', timeoutSeconds: 1 })).status, 'running');
  assert.deepEqual(await sim.changes(), []);
  const asking = await connect(sim);
  t.after(asking.close);
  await asking.call('zqv_wait', { id: 'dep-stale', timeoutSeconds: 1 });
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments/dep-stale/resume']);
});

test('a waiting deploy runs the pipeline and its clean-up in one call', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const { call, close } = await connect(sim, { answer: accept });
  t.after(close);
  const progress = [];
  const deployed = await call('zqv_deploy', { name: 'lab', cleanup: 'stop' }, { onprogress: (p) => progress.push(p) });
  assert.equal(deployed.status, 'done');
  assert.equal(deployed.waitedFor, 'stopped');
  assert.deepEqual(deployed.receipt.cleanup, { completed: true, mode: 'stop' });
  assert.equal(deployed.receipt.billing.remaining, '30 GiB gp3 storage');
  assert.ok(progress.length >= 2);
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments', `POST /api/v1/deployments/${deployed.deploymentId}/stop`]);
});

test('a stop asks, waits until stopped, and a stopped core needs neither', async (t) => {
  const sim = await h.Sim.start(['--seed-deployments', '2']);
  t.after(() => sim.stop());
  const { call, asked, close, transport } = await connect(sim, { answer: accept });
  t.after(close);
  const already = await call('zqv_stop', { id: 'dep-000002' });
  assert.equal(already.status, 'done');
  assert.deepEqual(already.receipt.cleanup, { completed: true, mode: 'stop' });
  assert.equal(asked.length, 0);
  assert.deepEqual(await sim.changes(), []);

  const seen = recordMessages(transport);
  const stopped = await call('zqv_stop', { id: 'dep-000001' }, { onprogress: () => {} });
  assert.deepEqual([stopped.status, stopped.waitedFor], ['done', 'stopped']);
  h.assertNoProgressAfterResults(seen);
  assert.equal(stopped.receipt.deployment.serviceStatus, 'stopped');
  assert.match(asked[0].message, /^Stop managed 5G core "lab-0001" \(dep-000001\)\?/);
  assert.deepEqual(await sim.changes(), ['POST /api/v1/deployments/dep-000001/stop']);
});

test('a large record is cut to fit, and the flags say what was left out', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  const line = 'x'.repeat(1000);
  await sim.insert({
    ...h.activeCore('dep-big', 'big'),
    events: Array.from({ length: 500 }, (_, i) => ({ at: `2026-01-01T00:00:${i}Z`, source: 'svc', stage: 's', message: `${i} ${line}` })),
    logTail: Array.from({ length: 300 }, (_, i) => `${i} ${line}`).join('\n'),
  });
  const { client, close } = await connect(sim);
  t.after(close);
  const result = await client.callTool({
    name: 'zqv_show',
    arguments: { id: 'dep-big', include: ['events', 'logs'], eventLimit: 500, logBytes: 65536 },
  });
  const shown = h.checked('zqv_show', result);
  assert.ok(JSON.stringify(result).length < 256 * 1024);
  assert.equal(shown.eventsTruncated, true);
  assert.equal(shown.log.truncated, true);
  // The newest are kept: the last event, and a log that starts at a line.
  assert.match(shown.events.at(-1).message, /^499 /);
  assert.match(shown.log.tail, /^\d+ x+\n/);
  assert.match(shown.log.tail, /\n299 x+\n?$/, JSON.stringify(shown.log.tail.slice(-40)));
});

test('every result keeps to 256 KiB: a long service text is cut, and a list skips only the row too large alone', async (t) => {
  const sim = await h.Sim.start();
  t.after(() => sim.stop());
  await sim.insert(h.activeCore('dep-a', 'first'));
  await sim.insert({ ...h.launchingCore('dep-huge'), name: 'n'.repeat(200 * 1024), lifecycle: { label: 'Launching', detail: 'd'.repeat(1024 * 1024), tone: 'progress' } });
  await sim.insert({ ...h.launchingCore('dep-c'), name: 'third' });
  const { client, close } = await connect(sim);
  t.after(close);
  const size = (result) => Buffer.byteLength(JSON.stringify(result));

  const listedResult = await client.callTool({ name: 'zqv_list', arguments: {} });
  const listed = h.checked('zqv_list', listedResult);
  assert.deepEqual(listed.deployments.map((d) => d.id), ['dep-a', 'dep-c']);
  assert.deepEqual([listed.total, listed.truncated], [3, true]);

  const shownResult = await client.callTool({ name: 'zqv_show', arguments: { id: 'dep-huge' } });
  const shown = h.checked('zqv_show', shownResult);
  assert.ok(size(shownResult) < 256 * 1024, `${size(shownResult)} bytes`);
  assert.equal(shown.truncated, true);
  assert.match(shown.deployment.lifecycle.detail, /^d+…$/);
  assert.equal(shown.deployment.id, 'dep-huge');

  const waitedResult = await client.callTool({ name: 'zqv_wait', arguments: { id: 'dep-huge', timeoutSeconds: 1 } });
  const waited = h.checked('zqv_wait', waitedResult);
  assert.ok(size(waitedResult) < 256 * 1024, `${size(waitedResult)} bytes`);
  assert.deepEqual([waited.status, waited.truncated], ['running', true]);
  assert.equal(waited.receipt.operationId, 'dep-huge');
});

test('a resume and an attach test ask, start once and wait when asked to', async (t) => {
  const sim = await h.Sim.start(['--seed-deployments', '2']);
  t.after(() => sim.stop());
  const { call, asked, close, transport } = await connect(sim, { answer: accept });
  t.after(close);
  const seen = recordMessages(transport);
  const resumed = await call('zqv_resume', { id: 'dep-000002', wait: true }, { onprogress: () => {} });
  assert.deepEqual([resumed.status, resumed.waitedFor], ['done', 'runtime']);
  assert.match(asked[0].message, /^Resume managed 5G core "lab-0002" \(dep-000002\)\? .* 1 of 2 active managed cores in use\.$/);
  const started = await call('zqv_attach_test', { id: 'dep-000002' });
  assert.deepEqual([started.status, started.waitedFor], ['running', 'none']);
  const verified = await call('zqv_wait', { id: 'dep-000002' }, { onprogress: () => {} });
  assert.deepEqual([verified.status, verified.waitedFor, verified.receipt.attachStatus], ['done', 'attach', 'verified']);
  const tested = await call('zqv_attach_test', { id: 'dep-000002', wait: true }, { onprogress: () => {} });
  assert.equal(tested.status, 'done');
  h.assertNoProgressAfterResults(seen);
  assert.deepEqual(await sim.changes(), [
    'POST /api/v1/deployments/dep-000002/resume',
    'POST /api/v1/deployments/dep-000002/attach-tests',
    'POST /api/v1/deployments/dep-000002/attach-tests',
  ]);
});
