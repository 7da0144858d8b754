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
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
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
const LISTED_TOOLS = [
    'tracker_create_issue', 'tracker_update_issue', 'tracker_create_project',
    'tracker_import_plan', 'tracker_diagnose_access', 'tracker_list_projects',
    'tracker_search_issues', 'tracker_get_issue', 'tracker_get_issue_comments',
    'tracker_add_issue_comment', 'tracker_check_execution',
    'metrica_list_counters', 'metrica_get_counter', 'metrica_report', 'metrica_api_request',
    'webmaster_get_user', 'webmaster_list_hosts', 'webmaster_get_host',
    'webmaster_popular_queries', 'webmaster_api_request',
    'wiki_get_page', 'wiki_list_descendants', 'wiki_api_request',
    'disk_get_info', 'disk_list_resources', 'disk_upload', 'disk_download', 'disk_api_request',
    'direct_get_client', 'direct_list_campaigns', 'direct_list_agency_clients', 'direct_report',
];

// A fake HTTP service on 127.0.0.1: `routes` maps "METHOD /path" to a function of the request
// that returns {status, body, headers}. It records every request and counts connections.
async function startFake(routes) {
    const fake = { requests: [], connections: 0 };
    fake.server = createServer((request, response) => {
        let body = '';
        request.setEncoding('utf8');
        request.on('data', (chunk) => { body += chunk; });
        request.on('end', () => {
            const url = new URL(request.url, 'http://127.0.0.1');
            const recorded = { method: request.method, path: url.pathname,
                query: [...url.searchParams], headers: request.headers, body };
            fake.requests.push(recorded);
            const route = routes[`${request.method} ${url.pathname}`];
            const answer = route ? route(recorded)
                : { status: 404, body: '{"errorMessages":["no route"]}' };
            response.writeHead(answer.status,
                { 'Content-Type': 'application/json', ...(answer.headers ?? {}) });
            response.end(answer.body ?? '');
        });
    });
    fake.server.on('connection', () => { fake.connections += 1; });
    await new Promise((done) => fake.server.listen(0, '127.0.0.1', done));
    fake.url = `http://127.0.0.1:${fake.server.address().port}`;
    fake.close = () => new Promise((done) => fake.server.close(done));
    return fake;
}

// Writes one of the profile's settings files as the window would.
function writeSettings(home, profile, file, value) {
    const dir = join(home, '.config', 'tarvonel-mcp', 'profiles', profile);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, file), JSON.stringify(value, null, 2));
}

// Seeds a secret into the Secret Service of the test's private session, as a user could.
function storeSecret(key, profile, value) {
    execFileSync('secret-tool', ['store', '--label=tarvonel-mcp test', 'service', 'tarvonel-mcp',
        'account', `${key}:${profile}`], { input: value });
}

function lookupSecret(key, profile) {
    return execFileSync('secret-tool', ['lookup', 'service', 'tarvonel-mcp', 'account',
        `${key}:${profile}`], { encoding: 'utf8' });
}

// The value a tool returned: its text content parsed, checked against structuredContent.
function toolValue(result) {
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    const value = JSON.parse(result.content[0].text);
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
        assert.deepEqual(result.structuredContent, value);
    } else {
        assert.equal(result.structuredContent, undefined);
    }
    return value;
}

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

// Tracker answers of the signed-in session.
const ISSUE = { key: 'DEV-1', summary: 'Первая задача', status: { key: 'closed', display: 'Closed' } };
const COMMENTS = [{ id: 1, text: 'готово' }];
const trackerRoutes = {
    'GET /v3/issues/DEV-1': () => ({ status: 200, body: JSON.stringify(ISSUE) }),
    'GET /v3/issues/DEV-1/comments': () => ({ status: 200, body: JSON.stringify(COMMENTS) }),
    'POST /v3/issues/_search': () => ({
        status: 200, body: JSON.stringify([ISSUE]),
        headers: { 'X-Total-Count': '1', 'X-Total-Pages': '1' },
    }),
    'POST /v3/issues/': () => ({ status: 409, body: '{"errorMessages":["duplicate"]}' }),
};
// One fake stands for the APIs of the other five services (each endpoint variable points at it);
// Disk transfers go to a second fake, as signed links point at another host.
const UPLOADED = 'Привет, Диск';
function serviceRoutes(transferUrl) {
    return {
        'GET /management/v1/counters': () => ({ status: 200, body: '{"counters":[{"id":5}]}' }),
        'GET /v4/user': () => ({ status: 200, body: '{"user_id":7}' }),
        'POST /json/v5/clients': () => ({ status: 200,
            body: '{"result":{"Clients":[{"Login":"client"}]}}' }),
        'GET /v1/pages': () => ({ status: 200, body: '{"id":3,"slug":"home"}' }),
        'GET /v1/disk': () => ({ status: 200, body: '{"total_space":100,"used_space":1}' }),
        'GET /v1/disk/resources/upload': () => ({ status: 200,
            body: JSON.stringify({ href: `${transferUrl}/upload/1`, method: 'PUT' }) }),
        'GET /v1/disk/resources/download': () => ({ status: 200,
            body: JSON.stringify({ href: `${transferUrl}/download/1`, method: 'GET' }) }),
    };
}
const transferRoutes = {
    'PUT /upload/1': () => ({ status: 201, body: '' }),
    'GET /download/1': () => ({ status: 200, body: UPLOADED,
        headers: { 'Content-Type': 'text/plain; charset=utf-8' } }),
};

// The token endpoint that refreshes the expired token at start.
const oauthRoutes = {
    'POST /token': () => ({
        status: 200,
        body: JSON.stringify({ access_token: 'fresh-token', refresh_token: 'fresh-refresh',
            expires_in: 3600 }),
    }),
};

const sessions = [
    {
        name: 'signed-in profile with every service, token refreshed at start',
        profile: 'sdk-tracker',
        async setup(home, profile) {
            const tracker = await startFake(trackerRoutes);
            const oauth = await startFake(oauthRoutes);
            const transfer = await startFake(transferRoutes);
            const services = await startFake(serviceRoutes(transfer.url));
            writeSettings(home, profile, 'wiki-settings.json',
                { organization_id: 'org-1', organization_kind: 'cloud' });
            writeSettings(home, profile, 'settings.json', {
                organization_id: 'org-1', organization_kind: 'yandex360',
                allowed_queues: ['DEV'], base_url: tracker.url,
            });
            // Expired a minute ago, so serve refreshes it before its first answer.
            writeSettings(home, profile, 'oauth-settings.json', {
                client_id: 'client-1', expires_at: Math.floor(Date.now() / 1000) - 60,
                authorized_client_id: 'client-1',
            });
            storeSecret('profile-oauth-access-token', profile, 'stale-token');
            storeSecret('profile-oauth-refresh-token', profile, 'refresh-1');
            storeSecret('profile-oauth-client-secret', profile, 'secret-1');
            const env = { TARVONEL_MCP_OAUTH_URL: oauth.url };
            for (const name of ['METRICA', 'WEBMASTER', 'DIRECT', 'WIKI', 'DISK']) {
                env[`TARVONEL_MCP_${name}_URL`] = services.url;
            }
            return { env, fakes: { tracker, oauth, services, transfer },
                close: async () => {
                    for (const fake of [tracker, oauth, services, transfer]) {
                        await fake.close();
                    }
                } };
        },
        cases: [
            {
                name: 'the expired token was refreshed and stored before the first answer',
                async run({ fakes, profile }) {
                    assert.equal(fakes.oauth.requests.length, 1);
                    const refresh = fakes.oauth.requests[0];
                    assert.equal(refresh.headers.authorization,
                        `Basic ${Buffer.from('client-1:secret-1').toString('base64')}`);
                    assert.equal(refresh.body, 'grant_type=refresh_token&refresh_token=refresh-1');
                    assert.equal(lookupSecret('profile-oauth-access-token', profile), 'fresh-token');
                },
            },
            {
                name: 'tracker_get_issue carries the refreshed token and the organisation',
                async run({ client, fakes }) {
                    const result = await client.callTool({ name: 'tracker_get_issue',
                        arguments: { key: 'DEV-1' } });
                    assert.equal(result.isError, false);
                    assert.deepEqual(toolValue(result), ISSUE);
                    const request = fakes.tracker.requests.at(-1);
                    assert.equal(request.method, 'GET');
                    assert.equal(request.path, '/v3/issues/DEV-1');
                    assert.equal(request.headers.authorization, 'OAuth fresh-token');
                    assert.equal(request.headers['x-org-id'], 'org-1');
                },
            },
            {
                name: 'an array answer is text only, without structuredContent',
                async run({ client }) {
                    const result = await client.callTool({ name: 'tracker_get_issue_comments',
                        arguments: { key: 'DEV-1' } });
                    assert.equal(result.isError, false);
                    assert.deepEqual(toolValue(result), COMMENTS);
                },
            },
            {
                name: 'tracker_search_issues reads the paging headers',
                async run({ client, fakes }) {
                    const result = await client.callTool({ name: 'tracker_search_issues',
                        arguments: { queue: 'DEV', per_page: 10 } });
                    assert.equal(result.isError, false, JSON.stringify(result));
                    const value = toolValue(result);
                    assert.deepEqual(value.issues, [ISSUE]);
                    const request = fakes.tracker.requests.at(-1);
                    assert.equal(request.method, 'POST');
                    assert.deepEqual(JSON.parse(request.body), { queue: 'DEV' });
                    assert.deepEqual(request.query, [['perPage', '10']]);
                },
            },
            {
                name: 'tracker_check_execution marks a closed issue complete',
                async run({ client }) {
                    const result = await client.callTool({ name: 'tracker_check_execution',
                        arguments: { keys: ['DEV-1'] } });
                    const value = toolValue(result);
                    assert.equal(value.completed, 1);
                    assert.equal(value.issues[0].complete, true);
                },
            },
            {
                name: 'a refused creation is an isError result with the whole chain',
                async run({ client }) {
                    const result = await client.callTool({ name: 'tracker_create_issue',
                        arguments: { queue: 'DEV', summary: 'Дубль' } });
                    assert.equal(result.isError, true);
                    assert.match(toolValue(result).error, /^Tracker returned HTTP 409 Conflict: /);
                },
            },
            {
                name: 'a queue outside the allowed list is refused before any request',
                async run({ client, fakes }) {
                    const before = fakes.tracker.requests.length;
                    const result = await client.callTool({ name: 'tracker_create_issue',
                        arguments: { queue: 'OPS', summary: 'Нельзя' } });
                    assert.equal(result.isError, true);
                    assert.equal(toolValue(result).error,
                        "queue 'OPS' is not in the locally allowed queue list");
                    assert.equal(fakes.tracker.requests.length, before);
                },
            },
            {
                name: 'one tool of each other service answers with the refreshed token',
                async run({ client, fakes }) {
                    const calls = [
                        ['metrica_list_counters', {}, { counters: [{ id: 5 }] }],
                        ['webmaster_get_user', {}, { user_id: 7 }],
                        ['direct_get_client', {}, { result: { Clients: [{ Login: 'client' }] } }],
                        ['disk_get_info', {}, { total_space: 100, used_space: 1 }],
                    ];
                    for (const [name, args, expected] of calls) {
                        const result = await client.callTool({ name, arguments: args });
                        assert.equal(result.isError, false, `${name}: ${JSON.stringify(result)}`);
                        assert.deepEqual(toolValue(result), expected, name);
                    }
                    const wiki = await client.callTool({ name: 'wiki_get_page',
                        arguments: { slug: 'home' } });
                    assert.equal(wiki.isError, false, JSON.stringify(wiki));
                    assert.deepEqual(toolValue(wiki).data, { id: 3, slug: 'home' });
                    const wikiRequest = fakes.services.requests.at(-1);
                    assert.equal(wikiRequest.headers['x-cloud-org-id'], 'org-1');
                    for (const request of fakes.services.requests) {
                        assert.match(request.headers.authorization, /^(OAuth|Bearer) fresh-token$/,
                            request.path);
                    }
                },
            },
            {
                name: 'disk_upload and disk_download go through the signed links without a token',
                async run({ client, fakes }) {
                    const upload = await client.callTool({ name: 'disk_upload', arguments: {
                        path: 'disk:/notes.txt', text_content: UPLOADED,
                        content_type: 'text/plain', confirm_mutation: true } });
                    assert.equal(upload.isError, false, JSON.stringify(upload));
                    assert.equal(toolValue(upload).uploaded, true);
                    const put = fakes.transfer.requests.at(-1);
                    assert.equal(put.method, 'PUT');
                    assert.equal(put.body, UPLOADED);
                    assert.equal(put.headers.authorization, undefined);

                    const download = await client.callTool({ name: 'disk_download',
                        arguments: { path: 'disk:/notes.txt' } });
                    assert.equal(download.isError, false, JSON.stringify(download));
                    const value = toolValue(download);
                    assert.equal(value.text, UPLOADED);
                    assert.equal(Buffer.from(value.base64, 'base64').toString('utf8'), UPLOADED);
                    assert.equal(fakes.transfer.requests.at(-1).headers.authorization, undefined);
                },
            },
            {
                name: 'a mutation without confirmation sends nothing',
                async run({ client, fakes }) {
                    const before = fakes.services.requests.length;
                    const result = await client.callTool({ name: 'disk_api_request',
                        arguments: { method: 'DELETE', path: '/v1/disk/resources' } });
                    assert.equal(result.isError, true);
                    assert.equal(fakes.services.requests.length, before);
                },
            },
            {
                name: 'every Tracker call of the session used one connection',
                async run({ fakes }) {
                    assert.equal(fakes.tracker.connections, 1);
                },
            },
        ],
    },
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
                name: 'a Tracker tool without Tracker is an isError result with the guard text',
                async run({ client }) {
                    const result = await client.callTool({ name: 'tracker_get_issue',
                        arguments: { key: 'DEV-1' } });
                    assert.equal(result.isError, true);
                    assert.deepEqual(toolValue(result),
                        { error: 'Tracker не настроен; сохраните подключение в Тарвонел MCP' });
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
    Object.assign(env, session.env ?? {});
    const prepared = session.setup ? await session.setup(home, session.profile) : {};
    Object.assign(env, prepared.env ?? {});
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
                await testCase.run({ client, home, profile: session.profile,
                    fakes: prepared.fakes ?? {} });
                console.error(`ok - ${session.name}: ${testCase.name}`);
            } catch (error) {
                report(testCase.name, error);
            }
        }
    } catch (error) {
        report('connect (initialize)', error);
    } finally {
        await client.close().catch(() => {});
        await prepared.close?.();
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
