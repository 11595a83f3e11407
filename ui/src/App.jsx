import { useEffect, useState } from 'react';
import { getAppVersion } from './lib/shell.js';

// Placeholder root until the pages exist: the logo, the product name and the version.
export default function App() {
  const [version, setVersion] = useState(null);

  useEffect(() => {
    getAppVersion().then(setVersion, () => setVersion(null));
  }, []);

  return (
    <div className="h-full flex flex-col items-center justify-center bg-gradient-radial">
      <img src="/logo.png" alt="Quillmar Helper" className="w-24 h-24 object-contain" />
      <p className="mt-4 text-lg font-semibold text-gray-900">小珀虫助手</p>
      <p className="mt-1 text-sm text-dark-500">Quillmar Helper{version ? ` v${version}` : ''}</p>
    </div>
  );
}
