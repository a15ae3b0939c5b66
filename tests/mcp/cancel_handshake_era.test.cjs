'use strict';
// A cancelled call of a changing tool sends no change, in the 2025-11-25 era
// through the official SDK 1.x: cancelled during its first read under
// --yes, and cancelled as the user accepts its question.

const { test } = require('node:test');
const { connectHandshake } = require('./clients.cjs');
const { runCases } = require('./cancel_cases.cjs');

test('a cancelled change sends nothing to the service', { concurrency: true }, (t) =>
  runCases(t, connectHandshake, ['yes', 'confirming']));
