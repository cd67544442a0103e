// Starts Debian's Chromium through playwright-core for the page tests.
// The browser is found on PATH (or in $MIROVELA_CHROMIUM); nothing is
// downloaded, and the network stays closed: pages come from the tests.
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export function chromiumPath() {
  if (process.env.MIROVELA_CHROMIUM) return process.env.MIROVELA_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {}
  }
  throw new Error('chromium was not found on PATH (set MIROVELA_CHROMIUM)');
}

// Extra arguments go to Chromium, e.g. host resolver rules.
export async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs,
    ],
  });
}

// The shell's own script texts, printed by the native tool built from the
// program's sources (never retyped here).
export function programScripts(homeDomain = 'mirovela.fr', names = ['openExternal']) {
  const tool = process.env.MIROVELA_SCRIPT_DUMP;
  if (!tool) throw new Error('MIROVELA_SCRIPT_DUMP must name the script_dump tool');
  return JSON.parse(execFileSync(tool, [homeDomain, ...names], { encoding: 'utf8' }));
}
