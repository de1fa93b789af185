// The page suites' set-up: the studio (inside a private keyring session when the script for one is
// there) with the fake provider, and headless Debian Chromium driven by playwright-core.
//
//   const env = await startStudioWithProvider();
//   const browser = await launchBrowser();
//   const page = await openPage(browser);  // the workspace, loaded and idle
//   ...
//   await browser.close(); await env.stop();

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, afterEach, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';
import { BASE } from './http.mjs';
import { startProvider } from './provider.mjs';
import { KEYRING_SESSION, clearLibrary, makeSandbox, startStudio } from './studio.mjs';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

/** The fake provider and the studio with a fresh sandbox. Gives { box, provider, studio, stop() }. */
export async function startStudioWithProvider() {
  const box = makeSandbox('corvane-e2e-', { keychain: 'inherit' });
  let provider, studio;
  try {
    provider = await startProvider();
    studio = await startStudio(box, { wrap: fs.existsSync(KEYRING_SESSION) ? [KEYRING_SESSION] : [] });
  } catch (e) {
    await provider?.stop();
    box.cleanup();
    throw e;
  }
  return {
    box,
    provider,
    studio,
    async stop() {
      await studio.stop();
      await provider.stop();
      box.cleanup();
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}

/**
 * A fresh browser context (own local storage and clipboard permission) on the workspace, after
 * its first list has been drawn. Script errors of the page are collected in page.errors, the texts
 * of dialogs (each accepted) in page.dialogs.
 */
export async function openPage(browser, { theme, viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: BASE });
  if (theme !== undefined) {
    await context.addInitScript((t) => {
      // The script runs in every frame too; a sandboxed drawing has no storage to set.
      try {
        if (!sessionStorage.getItem('e2e-theme-set')) {
          localStorage.setItem('theme', t);
          sessionStorage.setItem('e2e-theme-set', '1');
        }
      } catch (e) { /* a frame without storage */ }
    }, theme);
  }
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.dialogs = [];
  page.on('dialog', async (d) => { page.dialogs.push(d.message()); await d.accept(); });
  await page.goto(BASE + '/');
  await page.waitForFunction(() => {
    const list = document.getElementById('diagramList');
    return list && list.childElementCount > 0;
  });
  return page;
}

/**
 * The set-up every page suite shares: one studio with the fake provider and one browser for the
 * whole file; before each test an empty library and a fresh provider; after it the test's page
 * (`currentPage()`, which `forgetPage()` clears) closed and checked for script errors. Gives
 * { env, browser }, filled once the suite has started.
 */
export function browserSuite(currentPage, forgetPage) {
  const suite = { env: null, browser: null };
  before(async () => {
    suite.env = await startStudioWithProvider();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.env?.stop();
  });
  beforeEach(async () => {
    await clearLibrary();
    await suite.env.provider.reset();
  });
  afterEach(async () => {
    const page = currentPage();
    if (!page) return;
    const errors = page.errors;
    await page.context().close();
    forgetPage();
    assert.deepEqual(errors, [], 'the page raised script errors');
  });
  return suite;
}
