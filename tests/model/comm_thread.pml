/* The comm thread's life (src/handset/comm_thread.cpp) as SPIN checks it.
 * States are named as in the table of docs/architecture.md, one for one, and
 * every change of the state word is marked "step:" with the name the code's
 * compare-exchange and the table's cell give it (tests/lint/transitions.py
 * holds the three together). The state word is one variable here: each
 * atomic block on it is one compare-exchange of the code. The loader lock,
 * thread identities that pass to a new thread once the old one has ended and
 * its handle is closed, the module's in-use object, a failed thread start,
 * out of memory outside a tick, and a thread ended from outside (KILL) are in
 * the model; what is left out, and why, is in abstractions.md beside it.
 *   safety:   spin -a [-DKILL] comm_thread.pml; cc -DSAFETY -o pan pan.c; ./pan
 *             (invalid end states: deadlock; the assertions: invariants)
 *   liveness: spin -a comm_thread.pml; cc -o pan pan.c; ./pan -a [-f] -N <name>
 */

/* states */
mtype = { Idle, Starting, Away, Running, StopWhileAway, StopAsked, Closing };
/* the call that came last, by the order of the state word's changes */
mtype = { NoCall, ConnectCall, DisconnectCall };

#define GENS 8   /* generations: one per thread started, at most one per Connect */
#define IDS 6    /* thread identities; 0 is none */
#ifdef KILL
#define HOSTS 3  /* Host, Ui, Watchdog */
#define HOST_CALLS 2
#else
#define HOSTS 2
#define HOST_CALLS 3
#endif

mtype kind = Idle;
byte gen = 0;
bool again = false;          /* kAgain, beside StopWhileAway and Closing only */

bool began[GENS];            /* the thread of a generation took its first step */
bool ended[GENS];            /* ... has ended: returned, or ended from outside */
bool handleOpen[GENS];       /* its handle is kept */
byte idOf[GENS];
bool idInUse[IDS];
byte commGen = 0;            /* commThread: the running thread's generation and identity */
byte commId = 0;

bool loaderHeld = false;     /* the loader lock, held by a host calling from DllMain */
byte loops = 0;              /* threads between the first step and the close */
bool handsetOpen = false;    /* held for use by a thread that has not been ended from outside */
bool attemptOpen = false;    /* opened by an open attempt, not yet used: closed unused when told */
bool inUse = false;          /* the module's in-use object is held */
mtype lastCall = NoCall;
byte seq = 0;                /* changes of the word by calls, for "the last call" */
bool closedByReturn = false; /* a host's Disconnect returned and was the last call */
byte hostsDone = 0;
bool asked = false, answered = false;
byte failures = 0;           /* runs lost to the system: failed starts, out of memory, ended from outside */
byte lastCallSaw = 0;        /* ... as the last call began */
/* Budgets, so that the model is finite; with a thread ended from outside,
 * smaller, so that the search fits: failed starts and out of memory, and
 * handsets lost or not opened, are checked without kills. */
#ifdef KILL
byte failuresLeft = 0;       /* failed starts and out of memory */
byte lossesLeft = 0;         /* handsets lost, or open attempts that fail */
byte callbacksLeft = 1;      /* callbacks that call us */
#else
byte failuresLeft = 1;
byte lossesLeft = 1;
byte callbacksLeft = 2;
#endif

#define RunOver(g) (gen != g || kind == Idle)
#define StopAskedOrAway (kind == StopAsked || kind == StopWhileAway)

/* A thread's identity passes on once it has ended and its handle is closed. */
inline FreeId(g) {
    if
    :: ended[g] && !handleOpen[g] && idOf[g] != 0 -> idInUse[idOf[g]] = false; idOf[g] = 0
    :: else -> skip
    fi
}

inline TakeId(id) {
    atomic {
        id = 1;
        do
        :: id < IDS - 1 && idInUse[id] -> id++
        :: else -> break
        od;
        assert(!idInUse[id]);
        idInUse[id] = true
    }
}

/* Keep: the kept handle of a run that is over is closed. */
inline Keep() {
    atomic {
        k = 0;
        do
        :: k < GENS -> if :: handleOpen[k] && RunOver(k) -> handleOpen[k] = false; FreeId(k) :: else -> skip fi; k++
        :: else -> break
        od
    }
}

/* The event "ended from outside", seen by a call through the kept handle: the
 * in-use object of a thread that had begun is given up, then the run made
 * idle; a call may come between the two. */
inline NoteThreadEndedFromOutside() {
    atomic {
        seen = failures;   /* for the end-state assertion: the call begins */
        if
        :: handleOpen[gen] && ended[gen] && kind != Idle ->
            g = gen; found = true;
            if :: kind != Starting -> inUse = false :: else -> skip fi
        :: else -> found = false
        fi
    };
    if
    :: found -> atomic { if :: gen == g && kind != Idle -> kind = Idle; again = false /* step: ended-found */ :: else -> skip fi }
    :: else -> skip
    fi;
    Keep()
}

/* Whether the caller is the comm thread inside a callback: the state word,
 * then the thread's generation and identity, two loads. */
inline OnCommThread(myId, result) {
    atomic { g = gen; result = (kind == Running || kind == StopAsked) };
    result = result && commGen == g && commId == myId
}

/* Event: Connect, from any thread; never a blocking statement. */
inline Connect() {
    NoteThreadEndedFromOutside();
    atomic {
        create = false;
        if
        :: kind == Starting || kind == Away || kind == Running -> skip
        :: kind == StopAsked -> kind = Running                    /* step: connect-undoes-stop */
        :: (kind == StopWhileAway || kind == Closing) && !again -> again = true  /* step: connect-notes-again */
        :: (kind == StopWhileAway || kind == Closing) && again -> skip
        :: kind == Idle -> gen++; kind = Starting; create = true  /* step: connect-starts */
        fi;
        g = gen;
        lastCall = ConnectCall; lastCallSaw = seen; seq++; closedByReturn = false
    };
    if
    :: create ->
        if
        :: failuresLeft > 0 ->                                   /* the thread is not started */
            atomic { failuresLeft--; failures++; if :: kind == Starting && gen == g -> kind = Idle /* step: start-fails */ :: else -> skip fi }
        :: atomic { TakeId(newId); idOf[g] = newId; handleOpen[g] = true; run CommThread(g) };
            Keep()
        fi
    :: else -> skip
    fi
}

/* Event: Disconnect. fromCallback: on the comm thread, inside a callback. */
inline Disconnect(fromCallback) {
    NoteThreadEndedFromOutside();
    atomic {
        g = gen;
        if
        :: kind == Starting -> kind = Idle                       /* step: disconnect-claims-start */
        :: kind == Away -> kind = StopWhileAway                  /* step: disconnect-tells-away */
        :: kind == Running -> kind = StopAsked                   /* step: disconnect-asks-stop */
        :: (kind == StopWhileAway || kind == Closing) && again -> again = false  /* step: disconnect-drops-again */
        :: else -> skip
        fi;
        lastCall = DisconnectCall; lastCallSaw = seen; seq++; mySeq = seq;
        waits = !fromCallback && (kind == StopAsked || kind == Closing)
    };
    if
    :: waits ->
        assert(began[g]);       /* only a thread that has begun is waited for */
        do
        :: (gen != g || (kind != StopAsked && kind != Closing)) -> break
        :: (gen == g && handleOpen[g] && ended[g] && kind != Idle) -> NoteThreadEndedFromOutside()
        od
    :: else -> skip
    fi;
    if
    :: !fromCallback ->
        Keep();
        atomic {
            if
            /* closed, or being opened by a thread that closes it unused */
            :: seq == mySeq -> assert(!handsetOpen && ((loops == 0 && !inUse) || kind == StopWhileAway || kind == Closing)); closedByReturn = true
            :: else -> skip
            fi
        }
    :: else -> skip
    fi
}

/* A callback of ours: lpLog or lpKey, inside a tick; none begins once a stop
 * is asked (the state word is read, then the callback made). */
inline Callback() {
    if
    :: StopAskedOrAway -> skip
    :: !StopAskedOrAway ->
        assert(!closedByReturn);
        if
        :: skip
        :: callbacksLeft > 0 -> callbacksLeft--; Disconnect(true)
        :: callbacksLeft > 0 -> callbacksLeft--; Connect()
        :: callbacksLeft > 0 -> callbacksLeft--; Disconnect(true); Connect()
        :: atomic { !asked -> asked = true }; answered   /* hands over to the UI thread and waits, as SendMessage */
        :: atomic { !asked -> asked = true }; Disconnect(true); answered
        fi
    fi
}

#ifdef KILL
bool killed[GENS];
/* Event: ended from outside. The watchdog's kill takes effect at the
 * thread's next step of the protocol: it never runs another. */
#define KILL_POINT if :: killed[me] -> goto dead :: else -> skip fi
#else
#define KILL_POINT skip
#endif

/* Away to running, to log or once an open attempt is done. */
inline EnterRunning(entered) {
    atomic {
        if
        :: kind == Away -> kind = Running; entered = true        /* step: enter-running */
        :: else -> entered = false
        fi
    }
}

/* Running to away, once closed or logged; a stop asked meanwhile becomes a
 * stop while away (nobody waits for an away thread). */
inline LeaveRunning() {
    atomic {
        if
        :: kind == Running -> kind = Away                        /* step: leave-running */
        :: kind == StopAsked -> kind = StopWhileAway             /* step: leave-stopped */
        :: else -> skip
        fi
    }
}

proctype CommThread(byte me) {
    bool create, waits, restart, entered, connected, found, failed;
    byte g, k, newId, mySeq, seen;
    KILL_POINT;
    !loaderHeld;                                     /* naming the module, then its first step */
    atomic {
        if
        :: kind == Starting && gen == me -> kind = Away; began[me] = true; loops++; assert(loops == 1)  /* step: first-step */
        :: else -> goto leave                        /* claimed, or replaced */
        fi
    };
    atomic { commGen = me; commId = idOf[me] };         /* one store of both */
    if
    :: failuresLeft > 0 -> failuresLeft--; goto oom   /* out of memory, away: no handset object */
    :: skip
    fi;
fresh:
    connected = false;
    inUse = true;                                    /* held for this run, no loader lock needed */
    KILL_POINT;
    EnterRunning(entered);                           /* to log */
    if
    :: entered ->
        if
        :: failuresLeft > 0 -> failuresLeft--; goto oom   /* out of memory in the line */
        :: Callback(); LeaveRunning()                /* "Running ... comm thread" */
        fi
    :: else -> skip
    fi;
    do
    :: atomic { (kind == Running || kind == Away) -> skip };   /* the top of a tick */
        KILL_POINT;
        if
        :: !connected ->
            assert(kind != Running);                 /* away: no Disconnect waits for it */
            !loaderHeld;                             /* an open attempt, away: may need the loader lock */
            if
            :: attemptOpen = true; failed = false
            :: lossesLeft > 0 -> lossesLeft--; failed = true   /* no handset */
            fi;
            KILL_POINT;
            EnterRunning(entered);                   /* opened, or the attempt failed */
            if
            :: entered && !failed ->
                atomic { assert(!closedByReturn); attemptOpen = false; handsetOpen = true; connected = true };
                KILL_POINT; Callback()               /* "connected" */
            :: entered && failed -> KILL_POINT; Callback(); LeaveRunning()   /* the failure logged */
            :: !entered -> attemptOpen = false       /* told: closed unused, nothing said */
            fi
        :: connected -> KILL_POINT; Callback()       /* a key */
        :: connected && lossesLeft > 0 ->            /* a write or read failed: logged, closed, then away */
            KILL_POINT; lossesLeft--; Callback(); handsetOpen = false; connected = false; LeaveRunning()
        fi
    :: atomic { StopAskedOrAway -> kind = Closing }; break   /* step: stop-seen */
    od;
    KILL_POINT;
    handsetOpen = false;                             /* the close */
    inUse = false;
    atomic {                                         /* its tick end, closed */
        assert(!attemptOpen);
        if
        :: again -> again = false; kind = Away; restart = true          /* step: close-starts-again */
        :: else -> kind = Idle; loops--; restart = false                /* step: close-ends */
        fi
    };
    if
    :: restart -> goto fresh
    :: else -> goto over
    fi;
oom:
    /* out of memory outside a tick: the handset closed, the run over */
    handsetOpen = false;
    inUse = false;
    atomic { failures++; if :: gen == me && kind != Idle -> kind = Idle; again = false :: else -> skip fi; loops-- }   /* step: out-of-memory-ends */
over:
    Keep();                                          /* its own handle, if a call left it kept */
leave:
    KILL_POINT;
    !loaderHeld;                                     /* its exit */
    atomic { ended[me] = true; FreeId(me) };
    goto out;
dead:
    atomic {
        ended[me] = true; failures++;
        if
        :: began[me] && gen == me && kind != Idle && kind != Starting -> loops--; handsetOpen = false; attemptOpen = false
        :: else -> skip
        fi;
        FreeId(me)
    };
out:
    skip
}



/* A host thread: any order of Connect and Disconnect, one of them in DllMain. */
proctype Host() {
    bool create, waits, onComm, found;
    byte g, k, newId, mySeq, seen, myId, steps = 0;
    TakeId(myId);
    do
    :: steps < HOST_CALLS -> steps++;
        OnCommThread(myId, onComm); assert(!onComm);
        if
        :: true -> Connect()
        :: true -> Disconnect(false)
        :: atomic { !loaderHeld -> loaderHeld = true }; Disconnect(false); loaderHeld = false
        fi
    :: else -> break
    od;
    hostsDone++
}

/* The UI thread: the handler's reconnect. */
proctype Ui() {
    bool create, waits, found;
    byte g, k, newId, mySeq, seen;
    if
    :: asked -> Connect(); answered = true
    :: atomic { !asked && hostsDone == HOSTS - 1 -> asked = true }   /* the others are done, no handler asked */
    fi;
    hostsDone++
}

#ifdef KILL
/* A watchdog ends the current thread from outside, then starts a thread of
 * its own (it may get the dead thread's identity), which disconnects. */
proctype Watchdog() {
    bool create, waits, onComm, found;
    byte g, k, newId, mySeq, seen, myId;
    if
    :: gen > 0 -> killed[gen] = true
    :: skip
    fi;
    TakeId(myId);
    OnCommThread(myId, onComm); assert(!onComm);
    Disconnect(false);
    hostsDone++
}
#endif

init {
    atomic {
        run Host();
        run Ui();
#ifdef KILL
        run Watchdog();
#endif
    }
}

/* Every host call returns; then the last call wins for good: after Connect a
 * loop runs (it opens the handset when it is there) and holds the in-use
 * object, after Disconnect none runs, the handset is closed and the object
 * given up. */
#define LastCallWon ((lastCall == ConnectCall && loops == 1 && kind == Running && handsetOpen && inUse) || \
                     (lastCall != ConnectCall && loops == 0 && !handsetOpen && !attemptOpen && !inUse))

/* A run that ends is a run too: once nothing can move, every call has
 * returned and the last call has won, unless the system lost the run after
 * that call began (a failed start, out of memory, a thread ended from
 * outside, which only a later call would see). The LTL checks below see only
 * the runs that go on for ever (under weak fairness SPIN accepts no cycle at
 * a state where nothing moves), so every search checks this assertion too. */
active proctype Ended() {
    timeout -> assert(hostsDone == HOSTS && (LastCallWon || lastCallSaw != failures))
}

#ifndef KILL
ltl everyCallReturns { <> (hostsDone == HOSTS) }
ltl lastCallWins { [] ((hostsDone == HOSTS) -> <> [] (LastCallWon || lastCallSaw != failures)) }
#endif
