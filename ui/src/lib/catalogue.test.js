import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { CATALOGUE, api, checkForUpdate, getAppVersion, openLink, restartApp, subscribeEvent } from './api.js';
import { installBridge, refusalOf, removeBridge } from '../test/fakeBridge.js';
import commandTable from '../test/commandTable.json';

// The page client against the back end's registered command table and the window's permission list
// (commandTable.json, kept equal to the program's own table by a back-end test).

afterEach(removeBridge);

const sorted = (keys) => [...keys].sort();

describe('the catalogue', () => {
  it.each(Object.entries(CATALOGUE))('%s names a registered command with its argument keys', (_, [command, keys]) => {
    expect(Object.keys(commandTable.commands)).toContain(command);
    expect(sorted(keys)).toEqual(sorted(commandTable.commands[command]));
  });

  it.each(Object.entries(CATALOGUE))(
    '%s sends its command with exactly its argument keys',
    async (method, [command, keys, , shape]) => {
      const bridge = installBridge({});
      const values = keys.map((key) => `${key}-value`);
      const record = Object.fromEntries(keys.map((key, i) => [key, values[i]]));
      await (shape === 'record' ? api[method](record) : api[method](...values));
      expect(bridge.names()).toEqual([command]);
      expect(bridge.calls[0].args).toEqual(record);
    },
  );
});

describe('the window operations', () => {
  it('the page facilities call only permitted operations', async () => {
    const bridge = installBridge({ 'updater:check': { ok: { version: '9.9.9', currentVersion: '2.6.1' } } });
    await getAppVersion();
    await restartApp();
    await openLink('https://example.com');
    const update = await checkForUpdate();
    await update.fetchAndInstallUpdate();
    const unsubscribe = await subscribeEvent('install-log', () => {});
    unsubscribe();
    expect(bridge.names()).toEqual([
      'app:version',
      'process:restart',
      'shell:open',
      'updater:check',
      'updater:download_and_install',
    ]);
  });

  it('every operation the bridge script names is permitted', () => {
    const script = readFileSync(resolve(process.cwd(), '../src/desktop/bridge_script.js'), 'utf8');
    const names = [...new Set([...script.matchAll(/'([a-z]+:[a-z_]+)'/g)].map((m) => m[1]))];
    expect(names).toEqual(expect.arrayContaining(['event:listen', 'event:unlisten', 'shell:open']));
    expect(names.filter((name) => refusalOf(name) !== null)).toEqual([]);
  });
});

describe('the fake bridge', () => {
  it.each([
    ['get_service_status', null],
    ['app:version', null],
    ['get_service_statuss', 'Command get_service_statuss not found'],
    ['window:set_title', 'Command window:set_title not allowed by ACL'],
    ['fs:scope_app_recursive', 'Command fs:scope_app_recursive not allowed by ACL'],
  ])('%s: %s', async (name, refusal) => {
    installBridge({ [name]: { ok: 'answered' } });
    const answer = window.__QH_IPC__.invoke(name, {});
    if (refusal) await expect(answer).rejects.toBe(refusal);
    else await expect(answer).resolves.toBe('answered');
  });
});
