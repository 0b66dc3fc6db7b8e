// The hosting page: loads the game, shows the page's own ads, and is the game's way to the page.
//
// Page functions the game calls (through its page bridge): adinplayAds(), offVideoAds("offVideo"),
// onVideoAds("onVideo"). When the page's ad is over, watched or failed, the page calls the game's
// `videocompleted` back; the game lets the page call nothing else.
'use strict';
(function () {
  var params = new URLSearchParams(location.search);
  var $ = function (id) { return document.getElementById(id); };
  var gameReady = false;

  // ---- loading and errors ----
  function progress(frac, text) {
    $('bar').style.width = Math.round(Math.max(0, Math.min(1, frac)) * 100) + '%';
    if (text) $('loadtext').textContent = text;
  }
  function showError(title, detail) {
    $('loading').hidden = true;
    $('error').hidden = false;
    $('errtitle').textContent = title;
    $('errdetail').textContent = detail || '';
  }
  function hasWebGL2() {
    try { return !!document.createElement('canvas').getContext('webgl2'); } catch (e) { return false; }
  }

  // ---- the page's ads ----
  var videoAds = true;  // the page's own video ads, switched by the game per scene
  var adSeconds = Math.max(1, Math.min(30, parseInt(params.get('adseconds') || '5', 10) || 5));
  var adShowing = false;

  function backToGame() {
    try {
      if (gameReady && window.Module && Module.ccall) Module.ccall('ringbound_page_message', 'number', ['string'], ['videocompleted']);
    } catch (e) {
      console.warn('Ringbound: the game did not take videocompleted: ' + e);
    }
  }

  // A house ad drawn by the page over the canvas, with a countdown; then back to the game.
  window.adinplayAds = function () {
    if (adShowing) return;
    adShowing = true;
    var ad = $('ad');
    var finish = function () {
      clearInterval(timer);
      ad.hidden = true;
      adShowing = false;
      document.body.dataset.ad = 'done';
      backToGame();
    };
    var left = adSeconds;
    var timer = 0;
    try {
      if (params.get('adfail') === '1') throw new Error('the ad could not be shown');
      $('adcount').textContent = String(left);
      ad.hidden = false;
      document.body.dataset.ad = 'showing';
      timer = setInterval(function () {
        left--;
        if (left <= 0) finish();
        else $('adcount').textContent = String(left);
      }, 1000);
    } catch (e) {
      // A failed or blocked ad still hands back: Play never dead-ends.
      console.warn('Ringbound: page ad failed: ' + e.message);
      finish();
    }
  };
  window.offVideoAds = function (arg) { videoAds = false; document.body.dataset.videoAds = 'off'; };
  window.onVideoAds = function (arg) { videoAds = true; document.body.dataset.videoAds = 'on'; };

  // ---- text entry: a hidden field that brings up a phone's keyboard ----
  var textin = $('textin');
  textin.addEventListener('input', function () {
    var v = textin.value;
    textin.value = '';
    if (v && gameReady) Module.ccall('ringbound_text_typed', null, ['string'], [v]);
  });

  // ---- phones: nothing scrolls or zooms under a finger ----
  document.addEventListener('gesturestart', function (e) { e.preventDefault(); });
  document.addEventListener('dblclick', function (e) { e.preventDefault(); }, { passive: false });
  document.addEventListener('touchmove', function (e) { if (e.target !== textin && e.cancelable) e.preventDefault(); }, { passive: false });
  $('fullscreen').addEventListener('click', function () {
    var p = document.fullscreenElement ? document.exitFullscreen() : ($('stage').requestFullscreen ? $('stage').requestFullscreen({ navigationUI: 'hide' }) : null);
    if (p && p.catch) p.catch(function () {});
  });

  // ---- start ----
  if (!hasWebGL2()) {
    showError('This browser cannot run Ringbound', 'The game draws with WebGL 2, which this browser or its settings do not offer. ' +
              'Try a current Chrome, Firefox, Edge or Safari, and check that hardware acceleration is on.');
    return;
  }
  var canvas = $('canvas');
  canvas.addEventListener('webglcontextlost', function (e) {
    e.preventDefault();
    showError('The graphics stopped', 'The browser took the game\'s graphics away (the device may be short of memory). Reload the page to play on.');
  });
  canvas.addEventListener('contextmenu', function (e) { e.preventDefault(); });

  // The services' addresses: the page's config, then the address bar. A page on https may open
  // only wss:// and https:// (the browser blocks the rest), so plain addresses are upgraded.
  var config = window.RINGBOUND_CONFIG || {};
  var secure = location.protocol === 'https:';
  var address = function (v, plain, tls) {
    if (!v) return '';
    if (secure && v.indexOf(plain + '://') === 0) v = tls + v.slice(plain.length);
    return v;
  };
  var args = [];
  var nameServer = address(params.get('name-server') || config.nameServer, 'ws', 'wss');
  var accounts = address(params.get('accounts') || config.accounts, 'http', 'https');
  if (nameServer) args.push('--name-server', nameServer);
  if (accounts) args.push('--accounts', accounts);
  // Test drivers may start elsewhere than the loading scene (the lobby, to go online at once).
  if (params.get('scene') && /^[a-z_]+$/.test(params.get('scene'))) args.push('--scene', params.get('scene'));
  if (params.get('seed') && /^[0-9]{1,18}$/.test(params.get('seed'))) args.push('--seed', params.get('seed'));

  var dataDone = 0;
  window.Module = {
    arguments: args,
    canvas: canvas,
    print: function (t) { console.log(t); },
    printErr: function (t) { console.warn(t); },
    setStatus: function (s) {
      // The content package reports "Downloading data... (got/total)".
      var m = /\((\d+)\/(\d+)\)/.exec(s || '');
      if (m) { dataDone = m[1] / m[2]; progress(0.15 + 0.45 * dataDone, 'Loading content'); }
    },
    monitorRunDependencies: function (left) { if (left === 0) progress(0.9, 'Starting'); },
    onRuntimeInitialized: function () {
      gameReady = true;
      progress(1, 'Starting');
      $('loading').hidden = true;
      document.body.dataset.state = 'running';
    },
    onAbort: function (what) {
      showError('Ringbound stopped', String(what || 'unknown error'));
    }
  };

  progress(0.05, 'Reading your saved game');
  // The saved game read, and the build settled (a start that takes a new build loads again).
  Promise.all([window.ringboundPrefs.ready, window.ringboundApp.ready]).then(function () {
    progress(0.15, 'Loading the game');
    var load = function (src) {
      return new Promise(function (resolve, reject) {
        var s = document.createElement('script');
        s.src = src;
        s.onload = resolve;
        s.onerror = function () { reject(new Error('cannot load ' + src)); };
        document.body.appendChild(s);
      });
    };
    return load('ringbound-data.js').then(function () { return load('ringbound.js'); });
  }).catch(function (e) {
    showError('Ringbound could not load', e.message + '. Check the connection and reload the page.');
  });
})();
