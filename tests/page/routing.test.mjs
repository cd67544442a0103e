// The link routing script in headless Chromium: real mouse clicks on links
// in pages served under internal and external host names, checking what the
// user would see (where the window is, whether a window opened) and what
// window.openExternal was handed.
//
// No network: every request is answered from the fixtures by context.route,
// so any host name (ports, trailing full stops, look-alikes) can be served.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { launch, programScripts } from './lib/browser.mjs';

const INTERNAL = 'https://www.mirovela.fr/webe/index.php';
const EXTERNAL = 'https://example.org/doc/page.html';
const LANDED = '<!doctype html><title>landed</title>';
// Long enough for a navigation, a popup or a binding call to show up.
const SETTLE_MS = 300;

const template = readFileSync(new URL('./routing/page.html', import.meta.url), 'utf8');
const routing = programScripts().routing;

// A stand-in for the bridge's window.openExternal that reports each call's
// arguments to the test and returns a promise, as the real one does.
const openerStandIn = `
  window.openExternal = function () {
    window.__recordOpenExternal(Array.prototype.slice.call(arguments));
    return Promise.resolve(null);
  };
`;

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

function fixturePage(link, setup = '') {
  return template.replace('<!--LINK-->', link).replace('<!--SETUP-->', setup);
}

// Opens `doc` with the fixture page holding `link`; every other address
// gets a plain landing page.
async function openFixture(doc, link, setup) {
  const context = await browser.newContext();
  const calls = [];
  const popups = [];
  const errors = [];
  const downloads = [];
  await context.exposeBinding('__recordOpenExternal', (_source, args) => { calls.push(args); });
  await context.addInitScript(openerStandIn);
  await context.addInitScript(routing);
  const html = fixturePage(link, setup);
  await context.route('**/*', (route) => route.fulfill({
    contentType: 'text/html; charset=utf-8',
    body: route.request().url() === doc ? html : LANDED,
  }));
  const page = await context.newPage();
  context.on('page', (popup) => popups.push(popup));
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('download', (download) => downloads.push(download.url()));
  await page.goto(doc);
  return { context, page, calls, popups, errors, downloads };
}

const stays = () => ({});
const opener = (href) => ({ external: [href] });
const navigates = (url) => ({ url });
const popup = (url) => ({ popup: url });
const downloads = (url) => ({ download: url });

// The application's own export: a blob made by the page.
const blobLink = (attributes) => ({
  link: `<a id="link" ${attributes}>go</a>`,
  setup: `<script>
      addEventListener('DOMContentLoaded', function () {
        document.getElementById('link').href = URL.createObjectURL(new Blob(['salut']));
      });
    </script>`,
});
// An SVG anchor around a shape, and an image map with one area over a
// whole image; the shape and the image are what is clicked.
const svgLink = (attributes) => `<svg width="200" height="60" xmlns:xlink="http://www.w3.org/1999/xlink">
    <a id="link" ${attributes}><rect id="shape" width="200" height="60" fill="#88f"/></a></svg>`;
const mapLink = (attributes) => `<map name="m"><area id="link" shape="rect" coords="0,0,200,60" ${attributes}></map>
    <img id="img" usemap="#m" width="200" height="60" alt="map"
      src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='200' height='60'/%3E">`;
const BLOB = /^blob:https:\/\/www\.mirovela\.fr\/[0-9a-f-]{36}$/;

// Each case: the document it is on (internal by default), the link markup
// (clicked as #link unless `click` names another element), click options,
// and what follows. Unless a case says otherwise the window stays on the
// same document, openExternal is not called and no window opens.
const cases = [
  // Internal addresses keep the browser's default.
  { name: 'relative link on an internal page', link: '<a id="link" href="sub/page.php?x=1">go</a>',
    expect: navigates('https://www.mirovela.fr/webe/sub/page.php?x=1') },
  { name: 'fragment link on an internal page scrolls in place', link: '<a id="link" href="#sec">go</a>',
    expect: navigates(`${INTERNAL}#sec`) },
  { name: 'the home domain itself', link: '<a id="link" href="https://mirovela.fr/">go</a>',
    expect: navigates('https://mirovela.fr/') },
  { name: 'home domain in capitals', link: '<a id="link" href="HTTPS://WWW.MIROVELA.FR/Webe/Up">go</a>',
    expect: navigates('https://www.mirovela.fr/Webe/Up') },
  { name: 'deeper subdomain', link: '<a id="link" href="https://a.b.mirovela.fr/deep">go</a>',
    expect: navigates('https://a.b.mirovela.fr/deep') },
  { name: 'plain http with a port', link: '<a id="link" href="http://mirovela.fr:8080/port">go</a>',
    expect: navigates('http://mirovela.fr:8080/port') },

  // Everything else goes to the opener, normalised.
  { name: 'external host', link: '<a id="link" href="https://example.org:443/a b">go</a>',
    expect: opener('https://example.org/a%20b') },
  { name: 'external host with a port', link: '<a id="link" href="http://example.org:8081/p">go</a>',
    expect: opener('http://example.org:8081/p') },
  { name: 'international host name', link: '<a id="link" href="https://Bücher.example/">go</a>',
    expect: opener('https://xn--bcher-kva.example/') },
  { name: 'look-alike: home domain letters without a full stop before them',
    link: '<a id="link" href="https://evilmirovela.fr/x">go</a>', expect: opener('https://evilmirovela.fr/x') },
  { name: 'look-alike: home domain followed by a further label',
    link: '<a id="link" href="https://mirovela.fr.evil.example/x">go</a>',
    expect: opener('https://mirovela.fr.evil.example/x') },
  { name: 'look-alike: home domain with a trailing full stop',
    link: '<a id="link" href="https://www.mirovela.fr./x">go</a>', expect: opener('https://www.mirovela.fr./x') },
  { name: 'mail link', link: '<a id="link" href="mailto:Contact@Example.com?subject=Bonjour à tous">go</a>',
    expect: opener('mailto:Contact@Example.com?subject=Bonjour%20%C3%A0%20tous') },
  { name: 'click on an element inside an anchor is routed by the anchor',
    link: '<a href="https://example.org/in"><span><b id="inner">inner</b></span></a>', click: '#inner',
    expect: opener('https://example.org/in') },

  // Files that the application hands out download in the window; no other
  // program could read a blob address.
  { name: 'blob link with a download attribute downloads', ...blobLink('download="export.csv"'),
    expect: { downloadMatch: BLOB } },
  { name: 'blob link without one keeps the default (the window shows it)', ...blobLink(''),
    expect: { urlMatch: BLOB } },
  { name: 'data link with a download attribute downloads',
    link: '<a id="link" download href="DATA:text/plain,salut">go</a>', expect: downloads('data:text/plain,salut') },
  // Chromium's own default for a top-level data: address is to refuse it.
  { name: 'data link without one keeps the default', link: '<a id="link" href="data:text/plain,salut">go</a>',
    expect: stays() },
  { name: 'internal link with a download attribute downloads',
    link: '<a id="link" download href="export.php?f=csv">go</a>',
    expect: downloads('https://www.mirovela.fr/webe/export.php?f=csv') },
  { name: 'internal _blank link with a download attribute downloads, no window',
    link: '<a id="link" download="x.csv" target="_blank" href="/webe/export.csv">go</a>',
    expect: downloads('https://www.mirovela.fr/webe/export.csv') },
  // The browser honours the attribute for the document's own origin only.
  { name: 'download attribute on another internal origin: _blank opens in place',
    link: '<a id="link" download target="_blank" href="https://mirovela.fr/export.php">go</a>',
    expect: navigates('https://mirovela.fr/export.php') },
  // The browser would ignore the attribute for another site and show it in
  // the window, or hand another scheme to its handler unchecked.
  { name: 'external link with a download attribute goes to the opener',
    link: '<a id="link" download href="https://example.org/file.csv">go</a>',
    expect: opener('https://example.org/file.csv') },
  { name: 'other scheme with a download attribute goes to the opener',
    link: '<a id="link" download href="ms-msdt:/id">go</a>', expect: opener('ms-msdt:/id') },

  // Documents from other hosts: their relative and fragment links are external too.
  { name: 'fragment link in an external document', doc: EXTERNAL, link: '<a id="link" href="#sec">go</a>',
    expect: opener(`${EXTERNAL}#sec`) },
  { name: 'relative link in an external document', doc: EXTERNAL, link: '<a id="link" href="next.html">go</a>',
    expect: opener('https://example.org/doc/next.html') },
  { name: 'internal link in an external document keeps the default', doc: EXTERNAL,
    link: '<a id="link" href="https://www.mirovela.fr/webe/back.php">go</a>',
    expect: navigates('https://www.mirovela.fr/webe/back.php') },

  // Targets.
  { name: 'internal _blank opens in place, no window',
    link: '<a id="link" target="_blank" href="https://www.mirovela.fr/webe/blank.php">go</a>',
    expect: navigates('https://www.mirovela.fr/webe/blank.php') },
  { name: 'external _blank goes to the opener, no window',
    link: '<a id="link" target="_blank" href="https://example.org/blank">go</a>',
    expect: opener('https://example.org/blank') },
  { name: 'internal _BLANK keeps the default (a new window)',
    link: '<a id="link" target="_BLANK" href="https://www.mirovela.fr/webe/upper.php">go</a>',
    expect: popup('https://www.mirovela.fr/webe/upper.php') },
  { name: 'internal named window keeps the default',
    link: '<a id="link" target="aide" href="https://www.mirovela.fr/webe/aide.php">go</a>',
    expect: popup('https://www.mirovela.fr/webe/aide.php') },

  // Clicks the script leaves alone.
  { name: 'click outside any link', link: '<a id="link" href="https://example.org/">go</a>', click: '#para',
    expect: stays() },
  { name: 'anchor without an address', link: '<a id="link">go</a>', expect: stays() },
  { name: 'javascript: link runs in the page',
    link: `<a id="link" href="javascript:void (document.title='ran')">go</a>`, expect: { title: 'ran' } },
  { name: 'javascript: link in mixed case runs in the page',
    link: `<a id="link" href="JavaScript:void (document.title='ran')">go</a>`, expect: { title: 'ran' } },
  // For an address it cannot parse, Chromium's own default is a blocked page.
  { name: 'address that cannot be parsed: port out of range',
    link: '<a id="link" href="https://example.org:99999/">go</a>', expect: navigates('about:blank#blocked') },
  { name: 'address that cannot be parsed: unclosed IPv6 host',
    link: '<a id="link" href="http://[::1">go</a>', expect: navigates('about:blank#blocked') },

  // Buttons and modifier keys: a middle click or a modifier asks for a new
  // window, which an internal link gets in place; an external one goes to
  // the opener whatever the button.
  { name: 'middle click on an external link', link: '<a id="link" href="https://example.org/mid">go</a>',
    options: { button: 'middle' }, expect: { external: ['https://example.org/mid'], clicks: [] } },
  { name: 'middle click on another scheme', link: '<a id="link" href="ms-msdt:/id">go</a>',
    options: { button: 'middle' }, expect: { external: ['ms-msdt:/id'], clicks: [] } },
  { name: 'middle click on an internal link opens in place, no window',
    link: '<a id="link" href="/webe/mid.php">go</a>', options: { button: 'middle' },
    expect: navigates('https://www.mirovela.fr/webe/mid.php') },
  { name: 'middle click on an own download link downloads, no window',
    link: '<a id="link" download href="export.php?f=csv">go</a>', options: { button: 'middle' },
    expect: { download: 'https://www.mirovela.fr/webe/export.php?f=csv', clicks: [] } },
  { name: 'right click on a link keeps the default', link: '<a id="link" href="https://example.org/right">go</a>',
    options: { button: 'right' }, expect: { clicks: [] } },
  { name: 'control-click on an external link', link: '<a id="link" href="https://example.org/ctrl">go</a>',
    options: { modifiers: ['Control'] }, expect: opener('https://example.org/ctrl') },
  { name: 'shift-click on an external link', link: '<a id="link" href="https://example.org/shift">go</a>',
    options: { modifiers: ['Shift'] }, expect: opener('https://example.org/shift') },
  { name: 'shift-click on an internal _blank link opens in place',
    link: '<a id="link" target="_blank" href="https://www.mirovela.fr/webe/shift.php">go</a>',
    options: { modifiers: ['Shift'] }, expect: navigates('https://www.mirovela.fr/webe/shift.php') },
  { name: 'control-click on an internal link opens in place, no tab',
    link: '<a id="link" href="/webe/ctrl.php">go</a>', options: { modifiers: ['Control'] },
    expect: navigates('https://www.mirovela.fr/webe/ctrl.php') },
  { name: 'shift-click on an internal link opens in place, no window',
    link: '<a id="link" href="/webe/shift2.php">go</a>', options: { modifiers: ['Shift'] },
    expect: navigates('https://www.mirovela.fr/webe/shift2.php') },
  { name: 'alt-click on an internal link opens in place, no download',
    link: '<a id="link" href="/webe/alt.php">go</a>', options: { modifiers: ['Alt'] },
    expect: navigates('https://www.mirovela.fr/webe/alt.php') },
  { name: 'control-click on an own download link downloads, no tab',
    link: '<a id="link" download="x.csv" href="/webe/export.csv">go</a>', options: { modifiers: ['Control'] },
    expect: downloads('https://www.mirovela.fr/webe/export.csv') },
  { name: 'control-click on an internal named-window link opens in place',
    link: '<a id="link" target="aide" href="/webe/aide.php">go</a>', options: { modifiers: ['Control'] },
    expect: navigates('https://www.mirovela.fr/webe/aide.php') },

  // Links that are not HTML anchors: SVG anchors (href is an
  // SVGAnimatedString, xlink:href the older spelling) and image-map areas.
  { name: 'SVG anchor to another site goes to the opener',
    link: svgLink('href="https://example.org/svg"'), click: '#shape', expect: opener('https://example.org/svg') },
  { name: 'SVG anchor with xlink:href to another site goes to the opener',
    link: svgLink('xlink:href="https://example.org/xlink"'), click: '#shape',
    expect: opener('https://example.org/xlink') },
  { name: 'SVG anchor with a relative address in an external document goes to the opener',
    doc: EXTERNAL, link: svgLink('href="next.html"'), click: '#shape',
    expect: opener('https://example.org/doc/next.html') },
  { name: 'SVG anchor to another scheme goes to the opener', link: svgLink('href="ms-msdt:/id"'), click: '#shape',
    expect: opener('ms-msdt:/id') },
  { name: 'SVG anchor to a look-alike host goes to the opener',
    link: svgLink('href="https://mirovela.fr.evil.example/x"'), click: '#shape',
    expect: opener('https://mirovela.fr.evil.example/x') },
  { name: 'SVG anchor with a relative internal address keeps the default',
    link: svgLink('href="sub/svg.php"'), click: '#shape', expect: navigates('https://www.mirovela.fr/webe/sub/svg.php') },
  { name: 'SVG anchor, internal, _blank opens in place, no window',
    link: svgLink('target="_blank" href="/webe/svg-blank.php"'), click: '#shape',
    expect: navigates('https://www.mirovela.fr/webe/svg-blank.php') },
  { name: 'SVG anchor, external, _blank goes to the opener, no window',
    link: svgLink('target="_blank" href="https://example.org/svg-blank"'), click: '#shape',
    expect: opener('https://example.org/svg-blank') },
  { name: 'SVG anchor, middle click, external', link: svgLink('href="https://example.org/svg-mid"'),
    click: '#shape', options: { button: 'middle' }, expect: { external: ['https://example.org/svg-mid'], clicks: [] } },
  { name: 'SVG javascript: link in mixed case runs in the page',
    link: svgLink(`href="JavaScript:void (document.title='ran')"`), click: '#shape', expect: { title: 'ran' } },
  { name: 'image-map area to another site goes to the opener', link: mapLink('href="https://example.org/area"'),
    click: '#img', expect: opener('https://example.org/area') },
  { name: 'image-map area to another scheme goes to the opener', link: mapLink('href="mailto:a@example.org"'),
    click: '#img', expect: opener('mailto:a@example.org') },
  { name: 'image-map area, external, _blank goes to the opener, no window',
    link: mapLink('target="_blank" href="https://example.org/area-blank"'), click: '#img',
    expect: opener('https://example.org/area-blank') },
  { name: 'image-map area, internal, _blank opens in place, no window',
    link: mapLink('target="_blank" href="/webe/area.php"'), click: '#img',
    expect: navigates('https://www.mirovela.fr/webe/area.php') },
  { name: 'image-map area, internal, keeps the default', link: mapLink('href="area2.php"'), click: '#img',
    expect: navigates('https://www.mirovela.fr/webe/area2.php') },
  { name: 'image-map area, middle click, external', link: mapLink('href="https://example.org/area-mid"'),
    click: '#img', options: { button: 'middle' }, expect: { external: ['https://example.org/area-mid'], clicks: [] } },
  { name: 'image-map area, control-click, internal, opens in place',
    link: mapLink('href="/webe/area-ctrl.php"'), click: '#img', options: { modifiers: ['Control'] },
    expect: navigates('https://www.mirovela.fr/webe/area-ctrl.php') },
  { name: 'image-map area without an address keeps the default', link: mapLink('nohref'), click: '#img',
    expect: stays() },

  // The page around the script.
  { name: 'a window capture listener that stops the click hides it from the script',
    link: '<a id="link" href="https://example.org/stopped">go</a>',
    setup: '<script>addEventListener("click", function (e) { e.stopPropagation(); }, true);</script>',
    expect: navigates('https://example.org/stopped') },
  { name: 'a page listener on the link that stops the click comes too late to hide it',
    link: '<a id="link" href="https://example.org/early">go</a>',
    setup: `<script>
      addEventListener('DOMContentLoaded', function () {
        document.getElementById('link').addEventListener('click', function (e) { e.stopPropagation(); });
      });
    </script>`,
    expect: { external: ['https://example.org/early'], clicks: [] } },
  { name: 'missing openExternal: the default is still prevented',
    link: '<a id="link" href="https://example.org/none">go</a>',
    setup: '<script>delete window.openExternal;</script>', expect: { clicks: [true] } },
  { name: 'throwing openExternal: the default is prevented and the page goes on',
    link: '<a id="link" href="https://example.org/boom">go</a>',
    setup: '<script>window.openExternal = function () { throw new Error("boom"); };</script>',
    expect: { clicks: [true] } },
];

for (const c of cases) {
  test(c.name, async () => {
    const doc = c.doc ?? INTERNAL;
    const { context, page, calls, popups, errors, downloads } = await openFixture(doc, c.link, c.setup);
    try {
      const expect = c.expect;
      await page.click(c.click ?? '#link', c.options);
      if (expect.url) await page.waitForURL(expect.url);
      if (expect.urlMatch) await page.waitForURL(expect.urlMatch);
      if ((expect.download || expect.downloadMatch) && downloads.length === 0) await page.waitForEvent('download');
      if ((expect.popup || expect.anyPopup) && popups.length === 0) await context.waitForEvent('page');
      await page.waitForTimeout(SETTLE_MS);

      const url = expect.url ?? (expect.urlMatch ? page.url() : doc);
      if (expect.urlMatch) assert.match(url, expect.urlMatch, 'where the window is');
      assert.equal(page.url(), url, 'where the window is');
      // Same document unless the click led to another one.
      const sameDocument = url.split('#')[0] === doc;
      assert.equal(await page.evaluate(() => window.__sameDocument === true), sameDocument, 'same document');

      assert.deepEqual(calls, (expect.external ?? []).map((href) => [href]), 'openExternal calls');
      if (expect.downloadMatch) {
        assert.equal(downloads.length, 1, 'one download');
        assert.match(downloads[0], expect.downloadMatch);
      } else {
        assert.deepEqual(downloads, expect.download ? [expect.download] : [], 'downloads');
      }

      if (expect.anyPopup) {
        assert.equal(popups.length, 1, 'one new window');
      } else if (expect.popup) {
        assert.equal(popups.length, 1, 'one new window');
        await popups[0].waitForURL(expect.popup);
      } else {
        assert.deepEqual(popups.map((p) => p.url()), [], 'no new window');
      }

      if (sameDocument) {
        // The page's own listener got the click (or none, for a middle
        // click), with the default prevented exactly when the script
        // handled it.
        const handled = calls.length > 0;
        assert.deepEqual(await page.evaluate(() => window.__clicks), expect.clicks ?? [handled],
          'page listener saw the click');
      }
      if (expect.title) assert.equal(await page.title(), expect.title);
      assert.deepEqual(errors, [], 'no page errors');
    } finally {
      await context.close();
    }
  });
}

test('clicks that no mouse made are routed too, and non-element targets are ignored', async () => {
  const { context, page, calls, errors } = await openFixture(INTERNAL,
    '<a id="link" href="https://example.org/scripted">go</a>');
  try {
    await page.evaluate(() => {
      document.getElementById('link').click();
      // Targets without closest(): the document itself and a text node
      // (outside the link: one inside it would run the anchor's default).
      document.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      document.getElementById('para').firstChild.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    await page.waitForTimeout(SETTLE_MS);
    assert.equal(page.url(), INTERNAL);
    assert.deepEqual(calls, [['https://example.org/scripted']]);
    assert.deepEqual(await page.evaluate(() => window.__clicks), [true, false, false]);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
