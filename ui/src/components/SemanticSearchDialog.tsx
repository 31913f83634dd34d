// The visual search dialog: a phrase, the model's state, and the best matching analysed photos,
// each opening in the viewer.

import { i18n } from '../i18n/store';
import { semanticOpen, semanticSearching } from '../state/dialogs';
import { thumbAddress, thumbVersions } from '../state/library';
import {
  closeSemanticSearch,
  openSemanticResult,
  prepareSemanticModel,
  runSemanticSearch,
  semanticMessage,
  semanticPreparing,
  semanticQuery,
  semanticReady,
  semanticResults,
  stopSemantic,
} from '../state/visual-search';
import { Modal } from './Modal';
import { ThumbImage } from './ThumbImage';
import { useSay } from './say';

function Dialog() {
  const t = i18n.t.value;
  const say = useSay();
  const working = semanticPreparing.value || semanticSearching.value;
  const results = semanticResults.value;
  const versions = thumbVersions.value;
  const empty = semanticQuery.value.trim() === '';
  return (
    <Modal class="semantic-search" labelledBy="semantic-title" onEscape={closeSemanticSearch} onScrim={closeSemanticSearch}>
      <header class="dialog-head">
        <div>
          <h2 id="semantic-title">{t('page.semantic.title')}</h2>
          <p class="note">{t('page.semantic.description')}</p>
        </div>
      </header>
      <div class="semantic-body">
        <label class="semantic-query">
          <span>{t('page.semantic.query')}</span>
          <input
            type="search"
            value={semanticQuery.value}
            placeholder={t('page.semantic.example')}
            disabled={working}
            onInput={(e) => (semanticQuery.value = e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void runSemanticSearch();
              }
            }}
          />
        </label>
        <p class="semantic-message" role="status" aria-live="polite">
          {say(semanticMessage.value)}
        </p>
        {results.length > 0 ? (
          <ul class="semantic-results" aria-label={t('page.semantic.results')}>
            {results.map((hit) => (
              <li key={hit.media_id}>
                <button type="button" disabled={working} onClick={() => void openSemanticResult(hit)}>
                  <ThumbImage item={hit.media_id} src={thumbAddress(hit.media_id, versions)} alt="" />
                  <span class="semantic-name" data-tip={hit.filename}>{hit.filename}</span>
                  <small>{`${t('page.semantic.similarity')} ${hit.score.toFixed(2)}`}</small>
                </button>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
      <footer class="dialog-foot">
        {working ? (
          <button type="button" onClick={stopSemantic}>
            {t('page.stop')}
          </button>
        ) : (
          <>
            <button type="button" onClick={() => void prepareSemanticModel()}>
              {t('page.semantic.prepare')}
            </button>
            <button type="button" class="primary" disabled={empty || !semanticReady.value} onClick={() => void runSemanticSearch()}>
              {t('page.semantic.search')}
            </button>
          </>
        )}
        <button type="button" disabled={working} onClick={closeSemanticSearch}>
          {t('page.close')}
        </button>
      </footer>
    </Modal>
  );
}

export function SemanticSearchDialog() {
  return semanticOpen.value ? <Dialog /> : null;
}
