import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  afterFinishedSave,
  finishedRootStep,
  type NoticeState,
  noticeView,
  noticeShown,
  startupStep,
  tagRunEnd,
} from '../../src/logic/import-follow-up';

// The stored lists and what the page shows, driven through scan outcomes and restarts the way
// the page's room drives them: a finished root reads the stored lists, a restart forgets the
// page's state and keeps the stored lists and the results the new page saw before it asked.
interface World {
  pending: string[];
  tagRoots: string[];
  completed: boolean;
  resume: boolean;
  tagRun: boolean;
  done: boolean;
  results: Map<string, string | null>;
}

type Step = ['finish', string, string | null] | ['restart', Array<[string, string | null]>];

function finish(w: World, root: string, error: string | null): void {
  const step = finishedRootStep(w.pending, root, error);
  if (step.kind === 'not-pending') return;
  if (step.kind === 'failed') {
    w.resume = true;
    return;
  }
  w.pending = step.remaining;
  w.completed = step.completed;
  const next = afterFinishedSave(step.remaining, w.tagRoots);
  if (next === 'wait') return;
  w.resume = false;
  if (next === 'tag-run') w.tagRun = true;
  else w.done = true;
}

function play(pending: string[], tagRoots: string[], steps: Step[]): World {
  const w: World = { pending, tagRoots, completed: false, resume: false, tagRun: false, done: false, results: new Map() };
  for (const step of steps) {
    if (step[0] === 'finish') finish(w, step[1], step[2]);
    else {
      Object.assign(w, { resume: false, tagRun: false, done: false, results: new Map(step[1]) });
      const review = startupStep(w.pending, w.tagRoots, w.results);
      if (review.kind === 'replay') for (const [root, error] of review.results) finish(w, root, error);
      else if (review.kind === 'resume') w.resume = true;
    }
  }
  return w;
}

test('the follow-up works the pending roots off over scan outcomes and restarts', () => {
  const a = '/home/u/Pictures';
  const b = '/mnt/photos';
  const cases: Array<{ name: string; tags: boolean; steps: Step[]; pending: string[]; completed: boolean; resume: boolean; tagRun: boolean; done: boolean }> = [
    { name: 'first of two only shrinks the list', tags: true, steps: [['finish', a, null]], pending: [b], completed: false, resume: false, tagRun: false, done: false },
    { name: 'second completes and starts the tag run', tags: true, steps: [['finish', a, null], ['finish', b, null]], pending: [], completed: true, resume: false, tagRun: true, done: false },
    { name: 'without tags the import is done', tags: false, steps: [['finish', b, null], ['finish', a, null]], pending: [], completed: true, resume: false, tagRun: false, done: true },
    { name: 'a trailing slash names the same root', tags: false, steps: [['finish', `${a}/`, null], ['finish', b, null]], pending: [], completed: true, resume: false, tagRun: false, done: true },
    { name: 'a root that is not pending changes nothing', tags: true, steps: [['finish', '/elsewhere', null]], pending: [a, b], completed: false, resume: false, tagRun: false, done: false },
    { name: 'a failed scan keeps the root and offers the resume', tags: true, steps: [['finish', a, 'disk gone']], pending: [a, b], completed: false, resume: true, tagRun: false, done: false },
    { name: 'the resumed scan clears the offer when the last root lands', tags: true, steps: [['finish', a, 'disk gone'], ['finish', b, null], ['finish', a, null]], pending: [], completed: true, resume: false, tagRun: true, done: false },
    { name: 'a restart mid-import cannot confirm every root', tags: true, steps: [['finish', a, null], ['restart', []]], pending: [b], completed: false, resume: true, tagRun: false, done: false },
    { name: 'a restart after both scans ended replays their results', tags: true, steps: [['restart', [[a, null], [b, null]]]], pending: [], completed: true, resume: false, tagRun: true, done: false },
    { name: 'a replayed failure offers the resume', tags: false, steps: [['restart', [[a, null], [b, 'denied']]]], pending: [b], completed: false, resume: true, tagRun: false, done: false },
    { name: 'a restart with one result of two still offers the resume', tags: true, steps: [['restart', [[a, null]]]], pending: [a, b], completed: false, resume: true, tagRun: false, done: false },
  ];
  for (const c of cases) {
    const w = play([a, b], c.tags ? [a, b] : [], c.steps);
    assert.deepEqual(
      { pending: w.pending, completed: w.completed, resume: w.resume, tagRun: w.tagRun, done: w.done },
      { pending: c.pending, completed: c.completed, resume: c.resume, tagRun: c.tagRun, done: c.done },
      c.name,
    );
  }
});

test('the start-up review: replay, resume, retry of the tags, or nothing', () => {
  const results = new Map([['/a', null]]);
  assert.deepEqual(startupStep(['/a/'], [], results), { kind: 'replay', results: [['/a/', null]] });
  assert.equal(startupStep(['/a', '/b'], ['/a'], results).kind, 'resume');
  assert.deepEqual(startupStep([], ['/a'], results), { kind: 'retry-tags', text: { key: 'page.setup.retryAutoTags' } });
  assert.deepEqual(startupStep([], [], results), { kind: 'none' });
});

test('a tag run ends in done unless some photos failed; the status message wins', () => {
  const s = { ready: true, preparing: false, running: false, done: 4, total: 4, failed: 0, message: null };
  assert.deepEqual(tagRunEnd(s), { phase: 'done', text: { key: 'page.setup.suggestionsReady' } });
  assert.deepEqual(tagRunEnd({ ...s, failed: 1 }), { phase: 'error', text: { key: 'page.setup.someFailed' } });
  assert.deepEqual(tagRunEnd({ ...s, message: 'worker said' }), { phase: 'done', text: 'worker said' });
});

test('the notice: title, body and button in each state', () => {
  const base: NoticeState = { phase: '', text: 'tag text', modelPreparing: false, modelError: '', modelText: 'model text', resumeOffered: false, noPhotos: false, photoIds: [], busy: false, pendingRoots: [] };
  const rows: Array<[Partial<NoticeState>, string, string, string | null, boolean?]> = [
    [{ modelPreparing: true }, 'page.setup.preparingTags', 'model text', null],
    [{ phase: 'preparing' }, 'page.setup.preparingTags', 'tag text', null],
    [{ phase: 'scanning' }, 'page.setup.creatingTags', 'tag text', 'page.stop'],
    // A resumed import: no tags are made, and Stop would not stop the scans.
    [{ phase: 'scanning', pendingRoots: ['/p/a', '/p/b'] }, 'page.setup.resuming', '/p/a, /p/b', null],
    [{ phase: 'error', resumeOffered: true }, 'page.setup.resumeAvailable', 'tag text', 'page.setup.resume'],
    [{ phase: 'error', resumeOffered: true, busy: true }, 'page.setup.resumeAvailable', 'tag text', 'page.setup.resume', true],
    [{ phase: 'error' }, 'page.setup.tagsFailed', 'tag text', 'page.setup.retryTags'],
    [{ modelError: 'no runtime' }, 'page.setup.tagsFailed', 'model text', 'page.setup.retryTags'],
    [{ phase: 'done', noPhotos: true }, 'page.setup.tagsNone', 'tag text', null],
    [{ phase: 'done', photoIds: [3] }, 'page.setup.tagsReady', 'tag text', 'page.setup.reviewTags'],
    [{ phase: 'done' }, 'page.setup.folderDone', 'tag text', null],
  ];
  for (const [over, title, body, button, disabled = false] of rows) {
    const view = noticeView({ ...base, ...over });
    assert.deepEqual([view.title, view.body, view.button?.key ?? null, view.button?.disabled ?? false], [title, body, button, disabled], JSON.stringify(over));
  }
  assert.equal(noticeShown(base), false);
  assert.equal(noticeShown({ ...base, modelPreparing: true }), true);
});
