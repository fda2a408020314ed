import './resources/page.css';
import { createRoot } from 'react-dom/client';

createRoot(document.getElementById('root')!).render(<div className="app">Morvalen</div>);
