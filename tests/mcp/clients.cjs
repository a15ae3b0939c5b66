'use strict';
// The official client libraries connected to zqv-mcp, one per protocol era,
// behind the same small face: `call` checks the result against tools.json,
// `callTool` hands back the library's own promise (to abort, or to see it
// refused), `close` ends the server's input and checks its standard error.

const { Client: HandshakeClient } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport: HandshakeTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const { ElicitRequestSchema } = require('@modelcontextprotocol/sdk/types.js');
const { Client: PerRequestClient } = require('@modelcontextprotocol/client');
const { StdioClientTransport: PerRequestTransport } = require('@modelcontextprotocol/client/stdio');
const h = require('./harness.cjs');

const PER_REQUEST_VERSION = '2026-07-28';

const accept = () => ({ action: 'accept', content: { confirm: true } });
const decline = () => ({ action: 'decline' });

/// What both eras hand back once connected. `exit` is the server's process
/// (set once it runs), to see how it ended after `close`.
function connected(client, transport, asked, callTool) {
  const stderr = h.watchStderr(transport);
  return {
    client,
    transport,
    asked,
    exit: undefined,
    callTool,
    call: async (name, args, options) => h.checked(name, await callTool(name, args, options)),
    async close() {
      await client.close();
      stderr.check();
    },
  };
}

/// An SDK 1.x client in the 2025-11-25 era (the initialize handshake). With
/// `answer` it can ask the user, and answers every question with it; `asked`
/// keeps the questions.
async function connectHandshake(sim, { flags = [], env = {}, answer } = {}) {
  const client = new HandshakeClient({ name: 'zqv-tests', version: '1.0.0' }, { capabilities: answer ? { elicitation: {} } : {} });
  const asked = [];
  if (answer) {
    client.setRequestHandler(ElicitRequestSchema, async (request) => {
      asked.push(request.params);
      return answer(request.params);
    });
  }
  const transport = new HandshakeTransport(h.serverParams(sim, flags, env));
  const watched = connected(client, transport, asked, (name, args, options) =>
    client.callTool({ name, arguments: args }, undefined, options),
  );
  await client.connect(transport);
  watched.exit = transport._process;
  return watched;
}

/// An SDK 2.x client in the 2026-07-28 era (everything on each request),
/// pinned to that version unless `negotiation` says otherwise. A question
/// comes back as input_required; the library asks `answer` and retries.
async function connectPerRequest(sim, { flags = [], env = {}, answer, negotiation = { mode: { pin: PER_REQUEST_VERSION } } } = {}) {
  const client = new PerRequestClient(
    { name: 'zqv-tests', version: '2.0.0' },
    { capabilities: answer ? { elicitation: { form: {} } } : {}, versionNegotiation: negotiation },
  );
  const asked = [];
  if (answer) {
    client.setRequestHandler('elicitation/create', async (request) => {
      asked.push(request.params);
      return answer(request.params);
    });
  }
  const transport = new PerRequestTransport(h.serverParams(sim, flags, env));
  const watched = connected(client, transport, asked, (name, args, options) =>
    client.callTool({ name, arguments: args }, options),
  );
  await client.connect(transport);
  watched.exit = transport._process;
  return watched;
}

const ERAS = [
  { name: '2025-11-25', connect: connectHandshake },
  { name: PER_REQUEST_VERSION, connect: connectPerRequest },
];

module.exports = { connectHandshake, connectPerRequest, ERAS, PER_REQUEST_VERSION, accept, decline };
