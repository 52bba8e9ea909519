// Unit tests switch languages and read texts in the same turn: every language is loaded
// up front here, as the page would have fetched it by then.
import { loadAllLanguages } from '../../i18n/load'

await loadAllLanguages()
