import './resources/page.css';
import { createRoot } from 'react-dom/client';
import { App } from './components/App';
import { underAutomation } from './bridge';
import { installPaneHooks } from './terminal/paneHooks';

// The window tests and benchmarks read the panes' screens through these.
if (underAutomation()) installPaneHooks();

createRoot(document.getElementById('root')!).render(<App />);
