// Drives the built `tarvonel-mcp serve` through the official MCP TypeScript SDK client, so that
// any answer, schema or result the SDK refuses fails the test.
//
//   node serve_test.mjs <path of tarvonel-mcp>
//
// The cases are grouped in sessions: each session starts one server process (its own profile,
// its own HOME in a temporary directory, extra environment such as fake service URLs) and
// runs its cases one after the other through one connected client. To add a case, add an
// entry to a session's `cases`; to test against other settings, add a session.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const snapshots = join(here, '..', 'snapshots', 'tools');

if (!process.argv[2]) {
    console.error('usage: node serve_test.mjs <path of tarvonel-mcp>');
    process.exit(2);
}
// The server runs in its temporary HOME, so a relative path is taken from here first.
const binary = resolve(process.argv[2]);

let Client, StdioClientTransport, McpError, ErrorCode;
try {
    ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
    ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
    ({ McpError, ErrorCode } = await import('@modelcontextprotocol/sdk/types.js'));
} catch (error) {
    console.error(`the MCP SDK is not installed in ${here} (scripts/test.sh runs npm ci there): ` +
        error.message);
    process.exit(1);
}

// Variables the server may need from the test's own environment; nothing else reaches it, so
// the user's real configuration (XDG_CONFIG_HOME, endpoint overrides) never does.
const PASSED_THROUGH = ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS',
    'DBUS_SESSION_BUS_ADDRESS'];

// The tools `tools/list` offers, in catalogue order: the ones whose bodies exist.
const LISTED_TOOLS = [];

function snapshot(name) {
    return JSON.parse(readFileSync(join(snapshots, `${name}.json`), 'utf8'));
}

// Resolves when `promise` rejects with a JSON-RPC error of exactly that code and message (the
// SDK puts "MCP error <code>: " before the server's message); fails otherwise.
async function expectRpcError(promise, code, message) {
    await assert.rejects(promise, (error) => {
        assert.ok(error instanceof McpError, `expected an McpError, got ${error}`);
        assert.equal(error.code, code, error.message);
        assert.equal(error.message, `MCP error ${code}: ${message}`);
        return true;
    });
}

const sessions = [
    {
        name: 'profile without settings',
        profile: 'sdk-test',
        env: {},
        cases: [
            {
                name: 'initialize names the profile',
                async run({ client }) {
                    assert.deepEqual(client.getServerVersion(),
                        { name: 'tarvonel-mcp-sdk-test', version: '0.1.0' });
                    assert.deepEqual(client.getServerCapabilities(),
                        { tools: { listChanged: false } });
                    assert.ok(client.getInstructions().startsWith("Тарвонел MCP profile 'sdk-test'."));
                },
            },
            {
                name: 'ping',
                async run({ client }) {
                    assert.deepEqual(await client.ping(), {});
                },
            },
            {
                name: 'listTools gives the tools with bodies, as their snapshots',
                async run({ client }) {
                    const { tools } = await client.listTools();
                    assert.deepEqual(tools.map((tool) => tool.name), LISTED_TOOLS);
                    for (const tool of tools) {
                        assert.deepEqual(tool, snapshot(tool.name), tool.name);
                    }
                },
            },
            {
                name: 'callTool of an unknown tool is a JSON-RPC invalid-params error',
                async run({ client }) {
                    await expectRpcError(client.callTool({ name: 'nope', arguments: {} }),
                        ErrorCode.InvalidParams, 'unknown tool: nope');
                },
            },
            {
                name: 'the server still answers after a failed call',
                async run({ client }) {
                    assert.deepEqual(await client.ping(), {});
                },
            },
        ],
    },
];

// Starts the server for one session, runs its cases, stops it. Returns the failures.
async function runSession(session) {
    const home = mkdtempSync(join(tmpdir(), 'tarvonel-sdk-'));
    const env = { HOME: home };
    for (const name of PASSED_THROUGH) {
        if (process.env[name] !== undefined) {
            env[name] = process.env[name];
        }
    }
    Object.assign(env, session.env);
    const transport = new StdioClientTransport({
        command: binary,
        args: ['serve', '--profile', session.profile],
        env,
        cwd: home,
        stderr: 'pipe',
    });
    let serverErr = '';
    transport.stderr.on('data', (chunk) => { serverErr += chunk; });
    const client = new Client({ name: 'tarvonel-sdk-test', version: '1.0.0' });
    const failures = [];
    const report = (name, error) => {
        failures.push(name);
        console.error(`not ok - ${session.name}: ${name}\n    ${error?.stack ?? error}`);
    };
    try {
        await client.connect(transport);
        for (const testCase of session.cases) {
            try {
                await testCase.run({ client, home });
                console.error(`ok - ${session.name}: ${testCase.name}`);
            } catch (error) {
                report(testCase.name, error);
            }
        }
    } catch (error) {
        report('connect (initialize)', error);
    } finally {
        await client.close().catch(() => {});
        rmSync(home, { recursive: true, force: true });
    }
    if (failures.length > 0 && serverErr !== '') {
        console.error(`server's standard error in "${session.name}":\n${serverErr}`);
    }
    return failures;
}

let failed = 0;
for (const session of sessions) {
    failed += (await runSession(session)).length;
}
if (failed > 0) {
    console.error(`${failed} MCP SDK case(s) failed`);
    process.exit(1);
}
console.error('all MCP SDK cases passed');
