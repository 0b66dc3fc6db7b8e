// The page as a phone app: installing it to the home screen, starting it offline and keeping it up
// to date (the service worker, sw.js), and a phone's ways: landscape while full screen, the screen
// kept awake in a match, the saved game kept from eviction.
//
// The lobby asks ringboundAppOffers() what it may offer ("install", "update", both or neither,
// space-separated) and its buttons call ringboundInstall() and ringboundUpdate(). The game is
// loaded once ringboundApp.ready resolves: a start that finds a new build waiting takes it first
// (the page loads again, from the new build's cache), so no start runs a page and a game of two
// different builds.
'use strict';
(function () {
  var sw = navigator.serviceWorker;
  var installPrompt = null;   // the browser's beforeinstallprompt, kept for the Install button
  var installed = false;
  var registration = null;
  var taking = false;         // this page asked for the waiting build: it loads again once it is in

  function standalone() {
    return ['fullscreen', 'standalone', 'minimal-ui'].some(function (m) {
      return window.matchMedia && matchMedia('(display-mode: ' + m + ')').matches;
    }) || navigator.standalone === true;
  }

  // ---- installing ----
  window.addEventListener('beforeinstallprompt', function (e) {
    e.preventDefault();  // the lobby's Install button asks instead of the browser's own bar
    installPrompt = e;
    document.body.dataset.install = 'offered';
  });
  window.addEventListener('appinstalled', function () {
    installed = true;
    installPrompt = null;
    document.body.dataset.install = 'installed';
  });

  window.ringboundInstall = function () {
    var p = installPrompt;
    if (!p) return;
    installPrompt = null;  // a prompt can be shown once
    document.body.dataset.install = 'asked';
    p.prompt().then(function () { return p.userChoice; }).then(function (choice) {
      if (choice && choice.outcome === 'accepted') { installed = true; document.body.dataset.install = 'installed'; }
    }).catch(function (e) { console.warn('Ringbound: the install prompt failed: ' + e); });
  };

  // ---- updates ----
  function waitingUpdate() {
    return !!(registration && registration.waiting && sw.controller);
  }
  function noteUpdate() {
    if (waitingUpdate()) document.body.dataset.update = 'ready';
  }
  window.ringboundUpdate = function () {
    if (!waitingUpdate()) return;
    taking = true;
    document.body.dataset.update = 'taking';
    registration.waiting.postMessage('take-update');
  };

  window.ringboundAppOffers = function () {
    var offers = [];
    if (installPrompt && !installed && !standalone()) offers.push('install');
    if (waitingUpdate() && !taking) offers.push('update');
    return offers.join(' ');
  };

  // The worker is registered once the game runs, so a first visit's download is the game's alone
  // (the worker's copy then comes from the browser's HTTP cache, revalidated).
  var ready = Promise.resolve();
  if (sw && window.isSecureContext) {
    sw.addEventListener('controllerchange', function () {
      // Another page of the game that took the update does not restart this one (it may be in a
      // match); this page runs on until its own next start.
      if (taking) location.reload();
    });
    var watch = function (reg) {
      if (registration === reg) return;
      registration = reg;
      reg.addEventListener('updatefound', function () {
        var w = reg.installing;
        if (w) w.addEventListener('statechange', function () { if (w.state === 'installed') noteUpdate(); });
      });
      noteUpdate();
    };
    ready = sw.getRegistration().then(function (reg) {
      if (!reg) return;
      watch(reg);
      if (waitingUpdate()) {
        // A build fetched on an earlier visit: this start is the time to take it. The page loads
        // again once it is in; should it never come in, this start goes on with the working build.
        window.ringboundUpdate();
        return new Promise(function (resolve) {
          setTimeout(function () {
            taking = false;
            console.warn('Ringbound: the new build did not take over; starting the working one');
            resolve();
          }, 5000);
        });
      }
    }).catch(function () {});
    var register = function () {
      sw.register('sw.js').then(watch).catch(function (e) {
        console.warn('Ringbound: no offline start on this browser (' + (e && e.message || e) + ')');
      });
    };
    var started = new MutationObserver(function () {
      if (document.body.dataset.state !== 'running') return;
      started.disconnect();
      register();
    });
    started.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
    // An app left open for days still learns of new builds.
    setInterval(function () { if (registration) registration.update().catch(function () {}); }, 3600 * 1000);
  }

  // ---- phones ----
  // Landscape while full screen, where the browser lets a page lock it (phones mostly).
  document.addEventListener('fullscreenchange', function () {
    var o = screen.orientation;
    if (!o || !o.lock) return;
    if (document.fullscreenElement) o.lock('landscape').catch(function () {});
    else if (o.unlock) try { o.unlock(); } catch (e) {}
  });

  // The screen stays awake through a match. The game switches the page's video ads off from Play
  // to the return to the lobby (page.js marks it on the body), which is exactly a match's span.
  var wakeLock = null;
  function wantAwake() { return document.body.dataset.videoAds === 'off' && document.visibilityState === 'visible'; }
  function keepAwake() {
    if (!('wakeLock' in navigator)) return;
    if (wantAwake() && !wakeLock) {
      wakeLock = 'asking';
      navigator.wakeLock.request('screen').then(function (lock) {
        wakeLock = lock;
        document.body.dataset.wakeLock = 'on';
        lock.addEventListener('release', function () {
          if (wakeLock === lock) { wakeLock = null; document.body.dataset.wakeLock = 'off'; }
          keepAwake();  // the browser let it go with the page hidden: ask again once it shows
        });
        if (!wantAwake()) keepAwake();
      }).catch(function () { wakeLock = null; });
    } else if (!wantAwake() && wakeLock && wakeLock !== 'asking') {
      var lock = wakeLock;
      wakeLock = null;
      document.body.dataset.wakeLock = 'off';
      lock.release().catch(function () {});
    }
  }
  new MutationObserver(keepAwake).observe(document.body, { attributes: true, attributeFilter: ['data-video-ads'] });
  document.addEventListener('visibilitychange', keepAwake);

  // The saved game (gold, heroes) is the player's: ask the browser not to evict it under storage
  // pressure. Browsers grant it on their own terms (an installed app, a bookmarked site).
  if (navigator.storage && navigator.storage.persist) {
    navigator.storage.persisted().then(function (p) { return p || navigator.storage.persist(); })
      .then(function (p) { document.body.dataset.storage = p ? 'persistent' : 'best-effort'; })
      .catch(function () {});
  }

  window.ringboundApp = { ready: ready, registration: function () { return registration; } };
})();
