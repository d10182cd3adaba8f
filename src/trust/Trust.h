// The trust module: every decision about saves from elsewhere, in one place that the rest of the
// engine asks. A save file can hold tags (the blocks waiting to run where the game stood, the
// reactions, the tags that rebuild the scene), Lua hook names and pluto streams, settings that
// name files and positions in scripts; players share, download and sync saves.
//
// Two words, each used for one thing only:
//   foreign  said of a save file, or of a state Lua keeps in memory, as it is read: this
//            installation did not sign it for this game and the file's role (who wrote it,
//            SaveOrigin). A foreign file loads only when the player agrees.
//   marked   said of what runs on behalf of a foreign save the player agreed to load: the
//            blocks it brought and whatever they reach through macros, calls and reactions
//            (CScriptBlock::marked, the caret's mark), and the Lua that runs for them with
//            everything that Lua makes (the marks our patch keeps in Lua's functions, threads
//            and calls). The mark outlives the load: it goes into the saves that follow.
//
// The principle: after a Yes, a foreign save acts only on its own session. What it brought
//   - acts only inside the game: it reaches no file, program, socket, environment or native
//     code of the player's, through tags or through Lua;
//   - writes nothing but new files of its own session, and replaces nothing of the player's
//     or the game's: no slot, "autosave.dat", global file or picture, and no name that a
//     loader of the game or the engine would find;
//   - changes none of the player's global values, which "saveg.dat" and "system.dat" keep;
//   - holds the engine for no more than a moment, in one block or in many, and spends only
//     within what this module allows a foreign session: the time of its blocks and of its Lua
//     calls (inside Lua's library too), the bytes one block works through (its attributes
//     among them) and what its file inflates to, and one account of the memory its variables,
//     pictures, objects and Lua keep and of the files its writes leave (CMarkedSpending,
//     MarkedSpending.h), which every marked allocation, decode and write asks first;
//   - and cannot make the player's own saves foreign, or lose them, whatever the player
//     answers (a declined file is kept beside before anything goes over it, nothing put in
//     the save folder keeps the player's own from being written, and what names the game in
//     the signature never rests on a file of the save folder alone).
// A new road that fits no line below is the sign that the principle was drawn too narrow.
//
// Where the principle ends: the game's own lines. A foreign save chooses where the game's own
// script resumes (its position and call frames) and the values that script reads (its
// variables); from there the game's own lines run as the game's, unmarked, as after any load.
// Marking them would leave a player who loaded a friend's save unable to save over a slot, and
// nothing here can judge a game's own logic: what those lines do with a save's position and
// values is the game's. So its own `[file command=delete target=$chosen]` deletes what the save
// chose, its own `[autosave allow=2]` writes "autosave.dat", its own unpersist of a variable
// runs what the stream holds. The makers' rules (docs/making-a-game.md, docs/tags.md) say that
// a value a save can set must never name a file to delete, copy or send, a URL to fetch, a Lua
// chunk to load or a stream to unpersist.
//
// Each road a save takes to act, and the one function that judges it:
//
//   The file itself (a slot, "autosave.dat", "saveg.dat", "system.dat"; loose, in the game's
//   archive, or as `unison` downloaded it): who wrote it, on its stored bytes before anything is
//   inflated                                              CSaveTrust::originOf (SaveTrust.h)
//     the key and the game's identity it is signed for    CSaveTrust::installationKey,
//                                                         CSaveTrust::gameIdentity
//       the identity file in the save folder (".veltane-game-id"), which the player's own
//       saves never depend on: taken when it holds the identity remembered for the folder;
//       missing, empty, replaced, a link, a folder, a pipe or too large, it is written anew
//       with the identity a save of the folder (a global file or a slot) verifies under, from
//       those this installation remembers beside its key and whose folders no longer hold them
//                                                         CSaveTrust::gameIdentity,
//                                                         CSaveTrust::identityOwnFilesProve
//       the record of those identities, whose entries are never lost: read line by line, so
//       that damage costs only the lines it touched; engines take turns at it under a lock,
//       none waiting for it long (a change put off is made at a later save); one behind a
//       link or open to others is written back private, one that cannot be read whole or that
//       a later version wrote is set aside, and read again before a folder is given a new
//       identity; past its bound only folders that no longer exist make room
//                                                         CGameIdentities::remember,
//                                                         CGameIdentities::mend,
//                                                         CGameIdentities::readSetAside
//                                                         (GameIdentities.h)
//     the signature itself, for a game and a role         isSaveContainerSignedBy
//                                                         (SaveSignature.h)
//     the player's answer for a foreign one               askToLoadForeign (Question.h)
//       the time the player takes, which no Lua call's budget counts
//                                                         questionWaitMs (Question.h)
//     what a foreign one inflates to, a moment's worth: told from its header after the Yes,
//     before anything is inflated (a slot, "autosave.dat", the start-up files, what unison
//     downloaded; and a state loadFromMemory takes back as foreign, by its length)
//                                                         CMarkedSpending::kForeignSaveBytes,
//                                                         the limit CSaveData::decodeContainer
//                                                         gives decodeSaveContainer
//     a load that marked code asks for: only the player's own and the game's files, another
//     foreign one refused without a question              mayMarkedLoad (SaveTrust.h)
//     a file the player declined                          CSaveTrust::decline
//   The start-up files ("saveg.dat", "system.dat"): one question for both; a declined file is
//   kept beside before anything is written over it, in this run or a later one, the oldest of
//   the names it is kept under making room when all are taken
//                                                         CSaveTrust::keepDeclinedFileBeside,
//     which every writer asks (saves, pictures, downloads, unison, file copy)
//   Every name the engine writes for the game below the save folder (the start-up files,
//   "autosave.dat", the slots, the pictures of lysave and savess, downloads, unison, a file
//   copy into a save folder apart from the game folder): a link, a folder or a pipe there is
//   set aside, never followed, and the write made; a marked block's write sets nothing aside
//   and is refused
//                                                         CSaveTrust::makeWayFor
//   The restored position and call frames: a save whose frame stands in a script of the save
//   folder is refused whole                               mayRunAsScript (GamePaths.h)
//   Every script loaded, for anyone (positions, calls, jumps, reactions, macroadd, rclick, the
//   restored macro files and right-click script, Lua's include, setScriptStack)
//                                                         mayRunAsScript
//     Lua's require, for anyone: a Lua module and a native module (whatever package.cpath
//     names), by its name and by the real path of what was found
//                                                         mayRunAsScript
//     Lua's loadfile and dofile, for the game's own code (for marked code they are doors): by
//     the name and by the real path it leads to           mayRunAsScript
//   Queued tags, the records a load replays, reactions and their handlers, and whatever they
//   reach through macros and calls: each marked block as it runs, by its tag's reach (the tag
//   table's column)                                       mayMarkedRun (TagReach.h)
//     the time they take in a frame                       CMarkedBudget (MarkedBudget.h)
//       and the frames of a marked video layer's animation, each decoded as marked work of
//       the frame it falls due in, or later                CMja::update
//     what one of them may cost, a moment's worth: one account from its attributes as it
//     carries them, through the text its expressions work through, to what its tag's
//     operations read and make (every var operation on text, its joins, splits and searches,
//     asked before the work from the sizes it is given and the most it makes of them;
//     the state its save compresses and the picture its lysave or savess encodes, asked
//     before the work through CSaveTrust::mayMarkedBlockWorkThrough; the tag reaches the
//     account through CVeltane::markedBlockCost), and the array elements it makes
//                                                         CMarkedCost (MarkedCost.h)
//     the pictures it decodes or makes, and marked Lua's (lyc, its layer of one colour too,
//     anime, lyprop's mask, lyedit's file, trans's rule, slider, video layers, the avoid
//     picture it names, bindSurface, bindSurfaceAsync, restoreFontCache): their pixels, told
//     by every decoder (PNG, JPEG, PSD, each frame and mask of an animation, a Theora video's
//     frame and mask, a glyph of a pre-rendered font) from the header before any pixel is made
//                                                         isDecodeSizeAllowed (ImageLoader.h),
//                                                         CMarkedSpending::mayDecodePicture
//       and the memory they keep, charged by the picture's own pixels whenever they are made
//       or made again (an animation's next frame at its own size, or made smaller in the
//       memory it keeps) while a marked decode runs on that thread, and given back when they
//       go                                                CPictureCharge::remake
//                                                         (PictureCharge.h), under CMarkedDecode
//                                                         (MarkedDecode.h); CMarkedSpending::keep
//                                                         (KeptKind::Pictures)
//       the full-window video's pictures: each size the stream declares, asked before the
//       decoder makes its pixels and again when the stream changes it, after a probe that
//       decodes nothing; what the player and the drawn surface keep of them while it plays
//                                                         CVideo::admitBounded, through
//                                                         isDecodeSizeAllowed under CMarkedDecode
//                                                         and CMarkedSpending::change
//     the sounds they play, by the player each keeps while it lives (its buffer and a share
//     for its decoder), within the session's kSessionBytes; one past it is not played
//                                                         CSoundManager::play, in the scope
//                                                         the dispatcher opens for the block
//                                                         (CMarkedObjects::spendingNow);
//                                                         CMarkedSpending::keep (KeptKind::Sounds)
//     the objects they make and keep, each at a fixed cost while it lives, at most
//     kObjectBytes within the session's kSessionBytes (a tag that makes a layer, tween or
//     reaction asks first, CMarkedObjects::mayMake, so that past the bound nothing changes):
//                                                         CMarkedSpending::keep
//                                                         (KeptKind::Objects), held by
//                                                         CKeptObject (KeptObject.h)
//       layers, and the groups a layer's path makes: by each node, made in the scope the
//       dispatcher opens for the block (no tree takes one past the bound)
//                                                         CLayerSet's constructors, through
//                                                         CMarkedObjects::charge
//       tweens, running or waiting in a tween set (one past the bound ends at once)
//                                                         registerTween, CTweenQueue::push
//       reactions (an event handler of a layer, a video or a sound, a key's, a window
//       button's, a mode's, a lytween's end): by the block they run, as they are set
//                                                         CVeltane::keepReaction,
//                                                         ::makeLayerEventCallback
//       records, the blocks the save keeps to rebuild the scene (layer, message and sound
//       tags), as the save data takes them                CSaveData::keepRecord
//       back-log entries, the blocks of the pages the back log takes
//                                                         CBackLog::addPage, ::keepEntries
//       the records, reactions and back log a load reads, marked ones from any save
//                                                         CSaveData::keepRestoredObjects
//       queued blocks: a foreign state's as the load reads them (the queue's head up to the
//       bound, the rest dropped), marked Lua's as it queues them; the frame a call leaves
//       keeps its queue's charges                         CVeltane::CCaret::deserialize in
//                                                         the load's scope, CLua::enqueueTag
//       a reaction's, record's or back-log entry's block holds its own charge (a copy
//       holds none until its keeper charges it; whatever lets the block go gives it back)
//                                                         CScriptBlock::kept, trust::keepBlock
//     what they keep in the variables over the run: every marked write and erase (Lua's and
//     the controls' too, local scopes included) by what it adds or frees, at most
//     kVariableBytes within the session's kSessionBytes, charged by the variable store for
//     each variable, which gives back no more than marked writes charged for it
//     (CVeltaneVariables::countMarkedWritesIn)            CMarkedSpending::keep, letGo
//                                                         (MarkedSpending.h)
//     the files its attributes name, by where they lead: never out of the game through a
//     link below the save folder; judged by the name, then on each open made for it (under
//     every name its loader tries, on the image loader's thread too, whose refusals are
//     logged at the next frame)
//                                                         mayMarkedRead (GamePaths.h),
//                                                         CMarkedReadJudge (MarkedReadJudge.h)
//     what it writes (save, lysave, savess): a free name of its kind or a file of its own
//     session, never over anything else                   CSaveTrust::mayMarkedWrite
//       names the game's files or the engine's own probes answer to, under every name a
//       loader tries                                      gameFilesAnswerTo (GamePaths.h)
//       what its writes made, its session's own           CSaveTrust::rememberMarkedWrite
//       what its writes leave on disk over the run: at most kWrittenFiles files and
//       kWrittenBytes bytes, each name by its latest size, asked by every writer below the
//       save folder with the bytes it is about to write (CSaveTrust::mayWriteBytes, while
//       the dispatcher holds the block's CSaveTrust::CMarkedWriting)
//                                                         CMarkedSpending::mayWriteFile
//       what of its writes fails, refused or on the disk: told in the log only, never in the
//       notice that tells the player of a failed save of the game's own, so that it puts up
//       no box for the player to close                    CSaveTrust::mayTellFailedWrite
//   A file below the save folder, whoever decodes it (a restored value that names it, read by
//   the game's own lines): within the bounds of marked pictures, judged on the real path of
//   what was opened (the full-window video)               liesInSaveFolder (GamePaths.h)
//   The player's global values, the "g." and "s." variables that "saveg.dat" and "system.dat"
//   keep and sign (the read marks "saveg.dat" keeps are no value of this kind: text shown to the
//   player in a foreign session counts as read, since the player saw it): every write and erase
//   that marked code makes (its blocks' tags and their expressions, marked Lua's e:tag and
//   e:var, a slider, text input or dialog a marked block opened, whenever it writes), asked by
//   the variable store while a marked writer is the
//   innermost (CVeltaneVariables::CWriter)                mayMarkedWriteVariable (GlobalValues.h)
//     the global files written by a marked save without a name
//                                                         CSaveTrust::mayMarkedWrite
//   Restored settings that name files (the avoid picture, font faces of the default font, the
//   pages' font stacks, the back log's fonts and blocks)  mayMarkedRead
//     and what a file of the save folder that one names makes the game's own code decode
//     (the game's own print with a restored face, its own lyc or video of such a file): every
//     picture read from the save folder, whoever asks, is marked work's, within its bounds and
//     charged to the same account                         liesInSaveFolder (GamePaths.h), asked
//                                                         by CImageLoaders::saveFolderAccount
//   A glyph picture of a pre-rendered font, for anyone: at most its cell, four times the
//   font's size on each side, told from its header        CPictureBound (PictureBound.h), set by
//                                                         CRenderedFont::getGlyph
//     and of a font file (or an installed font): by its outline's box before it is rendered
//                                                         renderFreeTypeGlyph (kGlyphCellSizes)
//   Lua hooks a foreign save names (onEnterFrame, ...), and a marked calllua: only functions the
//   game's scripts wrote in Lua                           namesGameLuaFunction (LuaMark.h)
//   The game's Lua that runs for a marked block (calllua, hooks, filters), and everything it
//   makes (closures, coroutines, pluto streams), whenever it runs later
//                                                         luaRunsMarked, CMarkedLuaRun
//     what the engine object does for it                  each operation asks luaRunsMarked
//                                                         (CLua::refusedWhenMarked) and
//                                                         mayMarkedRead for the files it names,
//                                                         and CMarkedReadJudge for what it opens
//     Lua's doors out of the game (io, os but for its time functions, package, require,
//     module, dofile, loadfile, debug, socket, getfenv, setfenv, and what they make), called
//     or obtained by any road (the globals, the game's tables and upvalues, metatables, walks
//     of tables, coroutines), and binary chunks           the list in LuaMark.cpp, set by
//                                                         refuseDoorsToMarkedCode; our patch
//                                                         to Lua refuses them
//     what the game's own code calls on its own arguments: the values it shares (Lua's
//     libraries, the globals' standard entries, the basic types' metatables and every table
//     unmarked code set as a metatable, the engine object and its operations), read-only to
//     marked code by every road (assignment, rawset, the table library, setmetatable and a
//     change of environment of a value marked code did not make)
//                                                         the tables flagged by
//                                                         refuseDoorsToMarkedCode and
//                                                         shareWithGameCode; our patch to Lua
//                                                         refuses the writes
//     how the collector runs for the whole game: collectgarbage but for "count", "collect"
//     and "step"                                          refuseDoorsToMarkedCode
//     what it reads back with pluto.unpersist: data only  mayReadCodeFromStream (LuaMark.h)
//     the time it runs in one call into Lua               kMarkedLuaCallBudgetMs (LuaMark.h),
//                                                         kept by CLua's budget
//       the time inside one function of Lua's library or one instruction that works through
//       a long input (a pattern's steps and each start of a search, a text built or read, a
//       table's elements), and Lua's work where no instruction runs: the collector's (a
//       collection or step marked code asks for, the steps its allocations make, a finalizer
//       marked code made, which the count hook sees, outside any call too), the parser's and
//       the code generator's (the text read in pieces, each step along a list of jumps, the
//       names compared through nested functions), which our patch to Lua counts for marked
//       calls                                             CLua::lookAtBudget (lua/Lua.h)
//       the budget's state through every way out of a look (its error caught by a pcall or a
//       resume, a refusal or an error while its message is made, which is charged to no
//       account): one guard sets the next look         CLua::CBudgetLook (lua/Lua.h)
//     the Lua memory it allocates, while it lives         CLuaMemory::allocate (LuaMemory.h),
//                                                         charged to CMarkedSpending
//   A state Lua keeps in memory (saveToMemory) and hands back (loadFromMemory): marked unless it
//   carries this installation's signature                 CSaveTrust::signMemoryState,
//                                                         CSaveTrust::stripMemorySignature
//   The save folder itself: never the key's folder        saveFolderHoldsKeyFolder
//
// What a foreign state's settings would change of the engine itself is not taken: the restore
// reads past it (CSaveData::restoreState). So its debug mode and level, and its autosave mode,
// which would make the engine write the session over the player's "autosave.dat" at the next
// click wait and when the window closes; a marked autosave tag is refused by its reach (the
// tag table: Outside)                                     mayMarkedRun
//
// The question's seam (setQuestionHook), and that of the notice of a failed save
// (setSaveFailureNoticeHook, SaveFailureNotice.h), are for the program that runs the engine
// alone: the headless driver and tests.
#pragma once

#include "trust/GameIdentities.h"
#include "trust/GamePaths.h"
#include "trust/GlobalValues.h"
#include "trust/KeptObject.h"
#include "trust/LuaMark.h"
#include "trust/LuaMemory.h"
#include "trust/MarkedBudget.h"
#include "trust/MarkedCost.h"
#include "trust/MarkedReadJudge.h"
#include "trust/MarkedSpending.h"
#include "trust/Question.h"
#include "trust/SaveFailureNotice.h"
#include "trust/SaveSignature.h"
#include "trust/SaveTrust.h"
#include "trust/TagReach.h"
