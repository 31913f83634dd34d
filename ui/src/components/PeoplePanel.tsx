// The people panel at the top of the side panel: the face scan's button, the unnamed candidates
// and named people with their crops and counts, and the face browser with each face's actions.

import { useEffect, useRef } from 'preact/hooks';
import { i18n } from '../i18n/store';
import {
  browserHeading,
  personChoices,
  scanButton,
  shownRows,
  showsSuggestion,
  splitPeople,
  unnamedFaceTotal,
  type FaceRow,
  type PersonRow,
} from '../logic/people';
import {
  assignFace,
  browseMode,
  browsePersonId,
  closeBrowser,
  faceList,
  faceCropUrl,
  facesLoading,
  faceStatus,
  hasMoreFaces,
  includeIgnored,
  loadFaces,
  mountPeoplePanel,
  nameFace,
  namedLimit,
  namePerson,
  openBrowseMode,
  openFaceMedia,
  openPerson,
  panelMessage,
  panelOpen,
  peopleList,
  setIncludeIgnored,
  toggleFaceIgnored,
  toggleFaceScan,
  unnamedLimit,
  unnamedOpen,
  type PanelHandlers,
} from '../state/people';
import { Icon } from './Icon';
import { FallbackImage } from './ThumbImage';

type T = (key: string, params?: Record<string, unknown>) => string;


// A person's face, or a dot where the person has none or its crop does not load.
function Crop({ faceId }: { faceId: number | null }) {
  const placeholder = (
    <span class="person-crop placeholder" aria-hidden="true">
      ●
    </span>
  );
  return faceId === null ? placeholder : <FallbackImage class="person-crop" src={faceCropUrl(faceId)} placeholder={placeholder} alt="" width={30} height={30} loading="lazy" />;
}

function Chevron({ open, size }: { open: boolean; size: number }) {
  return <Icon name={open ? 'chevron-down' : 'chevron-right'} size={size} />;
}

function Candidates({ t, people }: { t: T; people: PersonRow[] }) {
  const n = i18n.n.value;
  const open = unnamedOpen.value;
  const { shown, remaining } = shownRows(people, unnamedLimit.value);
  return (
    <div class="people-section">
      <button type="button" class="people-accordion" aria-expanded={open} onClick={() => (unnamedOpen.value = !open)}>
        <Chevron open={open} size={14} />
        <span>{t('people.unnamedCandidates')}</span>
        <span class="people-count">{`(${n(unnamedFaceTotal(people))} ${t('people.photosUnit', { count: unnamedFaceTotal(people) })})`}</span>
      </button>
      {open
        ? shown.map((p) => (
            <div key={p.id} class={browsePersonId.value === p.id ? 'person-row active' : 'person-row'}>
              <button type="button" class="person-main" data-tip={t('people.reviewFaceCandidates')} onClick={() => openPerson(p, null)}>
                <Crop faceId={p.representative_face_id} />
                <span class="person-name">{t('people.candidateNumber', { id: p.id })}</span>
                <span class="person-count">{n(p.face_count)}</span>
              </button>
              <button type="button" class="person-add-name" onClick={() => void namePerson(p)}>
                {t('people.addName')}
              </button>
            </div>
          ))
        : null}
      {open && remaining > 0 ? (
        <button type="button" class="people-more" onClick={() => (unnamedLimit.value += 30)}>
          {t('people.showMoreUnnamed', { count: n(remaining) })}
        </button>
      ) : null}
    </div>
  );
}

function Named({ t, people, selected }: { t: T; people: PersonRow[]; selected: number | null }) {
  const n = i18n.n.value;
  const { shown, remaining } = shownRows(people, namedLimit.value);
  return (
    <div class="people-section">
      <div class="people-subheading">{t('people.named')}</div>
      {shown.map((p) => (
        <div key={p.id} class="person-row">
          <button
            type="button"
            class={selected === p.id ? 'person-main active' : 'person-main'}
            aria-pressed={selected === p.id}
            data-tip={t('people.showPersonPhotos')}
            onClick={() => openPerson(p, selected)}
          >
            <Crop faceId={p.representative_face_id} />
            <span class="person-name">{p.name}</span>
            <span class="person-count">{p.photo_count}</span>
          </button>
          <button type="button" class="person-rename" aria-label={t('people.renamePerson', { name: p.name })} data-tip={t('people.rename')} onClick={() => void namePerson(p)}>
            <Icon name="edit" size={14} />
          </button>
        </div>
      ))}
      {remaining > 0 ? (
        <button type="button" class="people-more" onClick={() => (namedLimit.value += 30)}>
          {t('people.showMoreNamed', { count: n(remaining) })}
        </button>
      ) : null}
    </div>
  );
}

function FaceTile({ t, face, people, suggestions }: { t: T; face: FaceRow; people: PersonRow[]; suggestions: boolean }) {
  const { choices, selected } = personChoices(face, people);
  return (
    <div class={face.ignored ? 'face-tile ignored' : 'face-tile'}>
      <button type="button" class="face-crop" aria-label={t('people.openMedia')} data-tip={t('people.openMedia')} onClick={() => openFaceMedia(face)}>
        <FallbackImage src={faceCropUrl(face.id)} placeholder={<span class="face-crop-placeholder" role="img" aria-label={t('people.faceCropAlt')} />} alt={t('people.faceCropAlt')} loading="lazy" />
      </button>
      {face.ignored ? <span class="face-badge">{t('people.ignored')}</span> : null}
      <button type="button" class="face-ignore" onClick={() => void toggleFaceIgnored(face)}>
        {t(face.ignored ? 'people.restore' : 'people.ignore')}
      </button>
      {showsSuggestion(face, suggestions) ? (
        <button type="button" class="face-suggestion" onClick={() => void assignFace(face, face.suggested_person_id as number)}>
          {t('people.addSuggestedPerson', { name: face.suggested_person_name ?? t('people.person') })}
        </button>
      ) : null}
      {face.person_id === null ? (
        <button type="button" class="face-name" onClick={() => void nameFace(face)}>
          {t('people.nameThisFace')}
        </button>
      ) : null}
      <select aria-label={t('people.changeFacePerson')} value={selected} onChange={(e) => void assignFace(face, (e.target as HTMLSelectElement).value)}>
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {'name' in c ? c.name : 'id' in c ? t(c.key, { id: c.id }) : t(c.key)}
          </option>
        ))}
      </select>
    </div>
  );
}

function FaceBrowser({ t, suggestions }: { t: T; suggestions: boolean }) {
  const people = peopleList.value;
  const faces = faceList.value;
  const loading = facesLoading.value;
  const heading = browserHeading(browseMode.value, browsePersonId.value, people);
  return (
    <div class="face-browser">
      <div class="face-browser-head">
        <strong>{'name' in heading ? heading.name : t(heading.key)}</strong>
        <button type="button" class="face-browser-close" onClick={closeBrowser}>
          <Icon name="close" size={14} />
          <span>{t('common.close')}</span>
        </button>
      </div>
      <label class="face-show-ignored">
        <input type="checkbox" checked={includeIgnored.value} onChange={(e) => setIncludeIgnored((e.target as HTMLInputElement).checked)} />
        <span>{t('people.showIgnored')}</span>
      </label>
      {faces.length === 0 && !loading ? <p class="people-hint">{t('people.noFaces')}</p> : null}
      <div class="face-grid">
        {faces.map((f) => (
          <FaceTile key={f.id} t={t} face={f} people={people} suggestions={suggestions} />
        ))}
      </div>
      {hasMoreFaces.value ? (
        <button type="button" class="people-more" disabled={loading} onClick={() => void loadFaces(false)}>
          {t(loading ? 'common.loading' : 'common.showMore')}
        </button>
      ) : null}
    </div>
  );
}

export interface PeoplePanelProps extends PanelHandlers {
  selectedPersonId: number | null;
  enabled: boolean;
  suggestionsEnabled: boolean;
}

export function PeoplePanel(props: PeoplePanelProps) {
  const t = i18n.t.value;
  const n = i18n.n.value;
  const { selectedPersonId: selected, enabled } = props;
  // The newest props' handlers are the ones called, so the page may pass new ones on every render.
  const latest = useRef(props);
  latest.current = props;
  useEffect(
    () =>
      mountPeoplePanel({
        onselect: (id) => latest.current.onselect(id),
        onopenmedia: (media, person) => latest.current.onopenmedia(media, person),
        onprogress: (s) => latest.current.onprogress(s),
      }),
    [],
  );
  const status = faceStatus.value;
  const list = peopleList.value;
  const { unnamed, named } = splitPeople(list);
  const scan = scanButton(status, enabled);
  const open = panelOpen.value;
  const mode = browseMode.value;
  const message = panelMessage.value;
  return (
    <section class="people-panel" aria-label={t('people.title')}>
      <div class="people-head">
        <button type="button" class="people-toggle" aria-expanded={open} onClick={() => (panelOpen.value = !open)}>
          <Chevron open={open} size={15} />
          <span>{t('people.title')}</span>
          <span class="people-count">({n(named.length)})</span>
        </button>
        <button type="button" class="people-scan" aria-label={t(scan.key)} data-tip={t(scan.tip)} disabled={scan.disabled} onClick={() => void toggleFaceScan()}>
          <Icon name="people" size={14} />
          <span class="people-scan-label">{t(scan.key)}</span>
        </button>
      </div>
      {open ? (
        <div class="people-body">
          {!status.available ? (
            <p class="people-hint">
              {t('people.unavailable')}
              {status.error ? <span class="people-error"> {status.error}</span> : null}
            </p>
          ) : status.error ? (
            <p class="people-error">{status.error}</p>
          ) : null}
          <div class="people-links">
            <button type="button" class={mode === 'all' ? 'people-link chosen' : 'people-link'} onClick={() => openBrowseMode('all')}>
              <Icon name="people" size={14} class="accent" />
              <span class="keep-words">{t('people.allFaces')}</span>
            </button>
            <button type="button" class={mode === 'unassigned' ? 'people-link chosen' : 'people-link'} onClick={() => openBrowseMode('unassigned')}>
              <Icon name="tag" size={14} class="visual-accent" />
              <span class="keep-words">{t('people.unassigned')}</span>
            </button>
          </div>
          {unnamed.length > 0 ? <Candidates t={t} people={unnamed} /> : null}
          {named.length > 0 ? <Named t={t} people={named} selected={selected} /> : null}
          {status.available && list.length === 0 && !status.running ? (
            <p class="people-hint">{t(enabled ? 'people.noPeople' : 'people.enableDetectionHint')}</p>
          ) : null}
          {selected !== null ? (
            <button type="button" class="people-clear-filter" onClick={() => props.onselect(null)}>
              {t('people.clearFilter')}
            </button>
          ) : null}
          {mode !== 'closed' ? <FaceBrowser t={t} suggestions={props.suggestionsEnabled} /> : null}
          {message !== '' ? (
            <p class="people-message" role="status" aria-live="polite">
              {typeof message === 'string' ? message : message.error !== undefined ? `${t(message.key)}: ${message.error}` : t(message.key)}
            </p>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
