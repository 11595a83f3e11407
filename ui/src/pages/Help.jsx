import clsx from 'clsx';
import { ChevronRight, FileText, Mail, Tv } from 'lucide-react';
import { HELP_LINKS } from '../lib/helpLinks.js';

// The code host's mark: a branching commit graph inside a rounded square, drawn in the text colour.
function CodeHostMark({ size = 24, className }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      aria-hidden="true"
    >
      <rect x="2.5" y="2.5" width="19" height="19" rx="5" />
      <circle cx="8.5" cy="7.5" r="1.6" />
      <circle cx="8.5" cy="16.5" r="1.6" />
      <circle cx="15.5" cy="10.5" r="1.6" />
      <path d="M8.5 9.1v5.8M15.5 12.1c0 2.4-2.6 2.4-5.5 3.3" />
    </svg>
  );
}

const cards = [
  {
    id: 'docs',
    title: '官方文档',
    description: '详细的使用指南、配置教程以及常见问题解答。',
    icon: FileText,
    link: HELP_LINKS.docs,
    linkText: '查看说明文档',
    lightColor: 'bg-blue-50',
    textColor: 'text-blue-600',
  },
  {
    id: 'opensource',
    title: '开源声明',
    description: '本项目基于 quillmar-manager 开源方案进行二次开发。感谢原作者及社区的卓越贡献。',
    icon: CodeHostMark,
    link: HELP_LINKS.opensource,
    linkText: '查看原项目',
    lightColor: 'bg-gray-100',
    textColor: 'text-gray-900',
  },
  {
    id: 'bilibili',
    title: '视频教程',
    description: '关注我的哔哩哔哩账号，观看视频演示和最新动态。',
    icon: Tv,
    link: HELP_LINKS.bilibili,
    linkText: '前往 Bilibili',
    lightColor: 'bg-pink-50',
    textColor: 'text-pink-700',
  },
  {
    id: 'email',
    title: '联系我',
    description: '遇到无法解决的问题？欢迎通过邮件直接与我沟通。',
    icon: Mail,
    link: HELP_LINKS.email,
    linkText: '发送邮件',
    lightColor: 'bg-purple-50',
    textColor: 'text-purple-600',
  },
];

export default function Help() {
  return (
    <div className="scroll-container flex h-full p-8" data-page="help">
      <div className="m-auto grid w-full max-w-4xl grid-cols-1 gap-6 md:grid-cols-2">
        {cards.map(({ id, title, description, icon: Icon, link, linkText, lightColor, textColor }) => (
          <a
            key={id}
            href={link}
            target="_blank"
            rel="noopener noreferrer"
            data-card={id}
            className="group flex h-full flex-col rounded-3xl border border-gray-100 bg-white p-6 shadow-soft transition-all duration-300 hover:border-gray-200"
          >
            <div
              className={clsx(
                'mb-4 flex h-12 w-12 items-center justify-center rounded-xl transition-transform duration-300 group-hover:scale-110',
                lightColor,
              )}
            >
              <Icon size={24} className={textColor} />
            </div>
            <h3 className="mb-2 text-lg font-bold text-gray-900">{title}</h3>
            <p className="mb-5 flex-1 text-sm leading-relaxed text-gray-500">{description}</p>
            <div className={clsx('flex items-center justify-between text-sm font-bold', textColor)}>
              <span>{linkText}</span>
              <ChevronRight size={16} className="transition-transform duration-300 group-hover:translate-x-1" />
            </div>
          </a>
        ))}
      </div>
    </div>
  );
}
