// The game's saved settings in IndexedDB (database "ringbound", object store "prefs", one record
// per key). The page reads every record before the game starts; the game writes through put/remove/
// clear, each in a transaction of its own, in call order, committed with strict durability (the
// browser reports it complete once it is on disk, not only in its cache). pending() counts the
// writes not yet committed: a write is done when it is 0, and until then leaving the page asks
// first. Where IndexedDB cannot be used the store stays in memory and problem() says why (the page
// warns once, the game logs it once).
'use strict';
(function () {
  var values = {};
  var db = null;
  var problem = '';
  var pending = 0;
  var waiters = [];

  function fail(why) {
    if (problem) return;
    problem = why;
    db = null;
    console.warn('Ringbound: saved settings stay in memory only (' + why + ')');
  }
  function settle() {
    if (pending === 0) { var w = waiters; waiters = []; w.forEach(function (f) { f(); }); }
  }
  function write(fn) {
    if (!db) return;
    var tx;
    try {
      tx = db.transaction('prefs', 'readwrite', { durability: 'strict' });
      fn(tx.objectStore('prefs'));
    } catch (e) {
      fail(e && e.name ? e.name : String(e));
      return;
    }
    pending++;
    var done = function () { pending--; settle(); };
    tx.oncomplete = done;
    tx.onerror = function (ev) { ev.preventDefault(); };
    tx.onabort = function () {
      var err = tx.error;
      fail(err && err.name === 'QuotaExceededError' ? 'the storage quota is spent' : (err ? err.name : 'write aborted'));
      done();
    };
  }

  function load() {
    return new Promise(function (resolve) {
      var finished = false;
      var finish = function () { if (!finished) { finished = true; resolve(); } };
      // Some private windows never answer: give IndexedDB a few seconds, then play from memory.
      var timer = setTimeout(function () { fail('the browser storage does not answer'); finish(); }, 4000);
      var req;
      try {
        if (!window.indexedDB) throw { name: 'no IndexedDB in this browser' };
        req = indexedDB.open('ringbound', 1);
      } catch (e) {
        clearTimeout(timer);
        fail(e && e.name ? e.name : String(e));
        finish();
        return;
      }
      req.onupgradeneeded = function () { req.result.createObjectStore('prefs'); };
      req.onerror = function (ev) {
        ev.preventDefault();
        clearTimeout(timer);
        fail(req.error ? req.error.name : 'IndexedDB refused');
        finish();
      };
      req.onsuccess = function () {
        var d = req.result;
        try {
          var tx = d.transaction('prefs', 'readonly');
          var cur = tx.objectStore('prefs').openCursor();
          cur.onsuccess = function () {
            var c = cur.result;
            if (c) {
              var v = c.value;
              if (typeof c.key === 'string' && (typeof v === 'string' || (typeof v === 'number' && Number.isInteger(v)))) values[c.key] = v;
              c.continue();
            } else {
              clearTimeout(timer);
              if (!problem) db = d;
              finish();
            }
          };
          cur.onerror = function (ev) { ev.preventDefault(); clearTimeout(timer); fail('cannot read the saved settings'); finish(); };
        } catch (e) {
          clearTimeout(timer);
          fail(e && e.name ? e.name : String(e));
          finish();
        }
      };
    });
  }

  // A purchase made a moment before the tab closes is not lost in the gap: the browser asks.
  window.addEventListener('beforeunload', function (e) {
    if (pending > 0) { e.preventDefault(); e.returnValue = ''; }
  });

  window.ringboundPrefs = {
    ready: load(),
    values: function () { return values; },
    put: function (k, v) { values[k] = v; write(function (s) { s.put(v, k); }); },
    remove: function (k) { delete values[k]; write(function (s) { s.delete(k); }); },
    clear: function () { values = {}; write(function (s) { s.clear(); }); },
    pending: function () { return pending; },
    problem: function () { return problem; },
    // Resolves once every write so far is committed (tests, and the page before it unloads).
    flushed: function () { return new Promise(function (r) { if (pending === 0) r(); else waiters.push(r); }); }
  };
})();
