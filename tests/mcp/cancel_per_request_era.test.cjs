'use strict';
// A cancelled call of a changing tool sends no change, in the 2026-07-28 era
// through the official client 2.x: cancelled during its first read under
// --yes, and the confirmed retry cancelled during its own read.

const { test } = require('node:test');
const { connectPerRequest } = require('./clients.cjs');
const { runCases } = require('./cancel_cases.cjs');

test('a cancelled change sends nothing to the service', { concurrency: true }, (t) =>
  runCases(t, connectPerRequest, ['yes', 'retry']));
