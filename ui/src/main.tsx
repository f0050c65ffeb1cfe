// The page's script: styles, then the start.
import './styles/index.css';
import { bootstrap } from './bootstrap';

void bootstrap(document.getElementById('root'));
